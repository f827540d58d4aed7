// The records the panel reads: a stored code-review run and the pull request's
// diff with its GitHub review threads, as the data layer answers them.
import type { ReviewFinding } from "../../../review/prompt";

export type { ReviewFinding, ReviewLocation } from "../../../review/prompt";
export type { DiffFile } from "../../../review/mirrors";
export type { DiffReviewThread, PullRequestDiff, ReviewRun } from "../../../review/runs";
export type { CodeReviewRunState as RunState } from "../../../hooks/use-code-review-runner";

export type FindingCategory = ReviewFinding["category"];
export type FindingPriority = ReviewFinding["priority"];
