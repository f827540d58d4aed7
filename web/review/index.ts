// Code review: mirrors and worktrees, the review prompt, runs, the runner and
// the automatic review. The mirror reads are shared with the brief.

export * from "./names";
export * from "./git";
export * from "./mirrors";
export * from "./prompt";
export * from "./runs";
export * from "./environment";
