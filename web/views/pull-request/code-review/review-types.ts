// The records the panel reads: a stored code-review run and the pull request's
// diff with its GitHub review threads, as the data layer answers them.

export interface ReviewLocation {
  filePath: string;
  lineStart: number;
  lineEnd: number;
  side: "old" | "new";
}

export type FindingCategory = "bug" | "security" | "testing" | "ux" | "convention" | "performance" | "other";
export type FindingPriority = "high" | "medium" | "low";

export interface ReviewFinding {
  title: string;
  body: string;
  priority: FindingPriority;
  confidence: number;
  category: FindingCategory;
  location: ReviewLocation | null;
}

export interface ReviewRun {
  reviewer?: string;
  model: string;
  effort: string;
  headSha: string;
  generatedAt: string;
  content: {
    overallCorrectness: "correct" | "incorrect";
    overallExplanation: string;
    overallConfidence: number;
    findings: ReviewFinding[];
  };
  staleReason: string | null;
  isStale: boolean;
}

export interface DiffFile {
  path: string;
  status: string;
  additions: number;
  deletions: number;
  patch?: string;
}

export interface DiffThreadComment {
  id: string;
  authorLogin: string;
  authorName?: string;
  authorAvatarUrl?: string;
  body: string;
  createdAt: string;
  updatedAt?: string;
  url?: string;
}

export interface DiffReviewThread {
  id: string;
  isResolved: boolean;
  isOutdated: boolean;
  filePath?: string;
  line?: number;
  startLine?: number;
  side: "old" | "new";
  comments: DiffThreadComment[];
}

export interface PullRequestDiff {
  headSha: string | null;
  files: DiffFile[];
  reviewThreads: DiffReviewThread[];
}

export type RunState =
  | { kind: "idle"; completedAt?: string }
  | { kind: "running"; startedAt: string }
  | { kind: "error"; message: string; failedAt: string };
