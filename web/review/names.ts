// Names of the mirrors and worktrees, and the checks every value passes before
// it goes into a git argument or a path. The host's review policy
// (host/app/review/review_policy.cpp) decides which names it accepts; both
// sides are held to the table in testing/mirror-names.json.

const repositoryPart = /^[A-Za-z0-9._-]+$/;

/** acme/Widget → "acme__widget.git". */
export function mirrorDirName(repository: string): string {
  const parts = repository.split("/");
  if (parts.length !== 2 || parts.some((part) => part === "")) {
    throw new Error(`Cannot mirror "${repository}": expected an owner/repo name.`);
  }
  if (!parts.every((part) => repositoryPart.test(part))) {
    throw new Error(`Cannot mirror "${repository}": name has unsupported characters.`);
  }
  return `${parts[0]!.toLowerCase()}__${parts[1]!.toLowerCase()}.git`;
}

/** For display: "acme__widget.git" → "acme/widget". */
export function repositoryFromMirrorDirName(name: string): string {
  const bare = name.endsWith(".git") ? name.slice(0, -4) : name;
  return bare.replace("__", "/");
}

/**
 * The worktree of one review: the mirror name, the pull request's number and
 * the head commit, so two pull requests at one head never share a folder.
 */
export function reviewWorktreeName(repository: string, number: number, headSha: string): string {
  return `${mirrorDirName(repository).slice(0, -4)}__${number}__${headSha}`;
}

export function isCommitSha(value: unknown): value is string {
  return typeof value === "string" && /^(?:[0-9a-f]{40}|[0-9a-f]{64})$/.test(value);
}

export function isPullNumber(value: unknown): value is number {
  return typeof value === "number" && Number.isSafeInteger(value) && value > 0 && value < 1e10;
}

/** A branch name git accepts that cannot read as an option or a revision expression. */
export function isBranchName(value: unknown): value is string {
  if (typeof value !== "string" || value === "" || value.length > 255) return false;
  if (/^[-/.]/.test(value) || /[/.]$/.test(value) || value.endsWith(".lock")) return false;
  if (value.includes("..") || value.includes("//") || value.includes("/.") || value.includes("@{")) return false;
  return /^[A-Za-z0-9._/-]+$/.test(value);
}

export function joinPath(...parts: string[]): string {
  return parts
    .map((part, index) => (index === 0 ? part.replace(/\/+$/, "") : part.replace(/^\/+|\/+$/g, "")))
    .join("/");
}
