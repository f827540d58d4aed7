// The per-pull-request bundle that the listing hands to the ingest. It keeps
// GitHub's REST shapes (snake_case keys), and its JSON text is what the store
// keeps as the pull request's raw payload, so key order matters.

export interface SnapshotRepository {
  readonly full_name: string;
  /** The repository's page on the GitHub web host. */
  readonly html_url: string;
  readonly owner: { readonly login: string };
}

export interface SnapshotUser {
  readonly login: string;
  readonly name?: string | null;
  readonly avatar_url?: string | null;
  readonly [key: string]: unknown;
}

export interface SnapshotLabel {
  readonly name?: string | null;
  readonly color?: string | null;
  readonly description?: string | null;
  readonly [key: string]: unknown;
}

/**
 * GitHub's REST pull-request object (a list item or the single answer, every
 * field as sent), or the object built from GraphQL facts; the fields below are
 * the ones the program reads.
 */
export interface SnapshotPullRequest {
  readonly id?: number | null;
  readonly node_id?: string | null;
  readonly number: number;
  readonly title?: string | null;
  readonly body?: string | null;
  readonly html_url?: string | null;
  readonly state?: string | null;
  readonly draft?: boolean | null;
  readonly created_at?: string | null;
  readonly updated_at?: string | null;
  readonly closed_at?: string | null;
  readonly merged?: boolean | null;
  readonly merged_at?: string | null;
  readonly mergeable_state?: string | null;
  readonly user?: SnapshotUser | null;
  readonly head?: {
    readonly sha?: string | null;
    readonly ref?: string | null;
    readonly [key: string]: unknown;
  } | null;
  readonly base?: { readonly ref?: string | null; readonly [key: string]: unknown } | null;
  readonly additions?: number | null;
  readonly deletions?: number | null;
  readonly changed_files?: number | null;
  readonly labels?: readonly SnapshotLabel[] | null;
  readonly assignees?: readonly SnapshotUser[] | null;
  readonly requested_reviewers?: readonly SnapshotUser[] | null;
  readonly [key: string]: unknown;
}

/** A review, in the form built from GraphQL or as GitHub's REST review object. */
export interface SnapshotReview {
  readonly id?: number | string | null;
  readonly node_id?: string | null;
  readonly state?: string | null;
  readonly submitted_at?: string | null;
  readonly commit_id?: string | null;
  readonly body?: string | null;
  readonly user?: SnapshotUser | null;
  readonly [key: string]: unknown;
}

export interface SnapshotReviewRequest {
  readonly reviewer_login: string;
  readonly requested_at: string;
}

export interface SnapshotCommentAuthor {
  readonly login: string;
  readonly name?: string | null;
  readonly avatar_url?: string | null;
}

export interface SnapshotThreadComment {
  readonly id?: string;
  readonly author?: SnapshotCommentAuthor;
  readonly body?: string | null;
  readonly path?: string | null;
  readonly line?: number | null;
  readonly created_at?: string | null;
  readonly updated_at?: string | null;
  readonly url?: string | null;
}

export interface SnapshotThread {
  readonly id: string;
  readonly is_resolved: boolean;
  readonly is_outdated: boolean;
  readonly path?: string | null;
  readonly line?: number | null;
  readonly start_line?: number | null;
  readonly diff_side?: string;
  readonly comments: readonly SnapshotThreadComment[];
}

export interface SnapshotIssueComment {
  readonly id: string;
  readonly author?: { readonly login: string; readonly name?: string | null };
  readonly body: string;
  readonly created_at: string;
  readonly updated_at?: string | null;
  readonly url?: string | null;
}

export interface SnapshotCommit {
  readonly sha: string;
  readonly committed_at?: string | null;
  readonly message_headline?: string | null;
  readonly author_login?: string;
}

export type CheckRunStatus = "queued" | "in_progress" | "completed" | "waiting" | "requested" | "pending";
export type CheckRunConclusion =
  "action_required" | "cancelled" | "failure" | "neutral" | "success" | "skipped" | "stale" | "timed_out";

export interface SnapshotCheckRun {
  readonly id: string;
  readonly name: string;
  readonly app_slug?: string | null;
  readonly head_sha: string;
  readonly status: CheckRunStatus;
  readonly conclusion?: CheckRunConclusion;
  readonly started_at?: string | null;
  readonly completed_at?: string | null;
  readonly details_url?: string | null;
}

export type RollupState = "success" | "failure" | "pending";

export interface SnapshotStatusCheckRollup {
  readonly state: RollupState;
  readonly total_count?: number | null;
}

export type ReviewDecision = "approved" | "changes_requested" | "review_required";

/** A pull request with every fact fetched (or as many as could be). */
export interface FullPullRequestSnapshot {
  readonly repository: SnapshotRepository;
  readonly pull_request: SnapshotPullRequest;
  readonly reviews: readonly SnapshotReview[];
  readonly review_requests?: readonly SnapshotReviewRequest[];
  /** Absent when no facts could be fetched: the snapshot then carries only the REST pull request. */
  readonly review_threads?: readonly SnapshotThread[];
  readonly issue_comments?: readonly SnapshotIssueComment[];
  readonly commits?: readonly SnapshotCommit[];
  readonly status_check_rollup?: SnapshotStatusCheckRollup;
  readonly review_decision?: ReviewDecision | null;
  readonly check_runs?: readonly SnapshotCheckRun[];
  readonly unchanged?: undefined;
}

/** A listed pull request whose stored version is current; never fetched, never written. */
export interface UnchangedPullRequestEntry {
  readonly repository: SnapshotRepository;
  readonly pull_request: SnapshotPullRequest;
  readonly unchanged: true;
}

export type PullRequestSnapshot = FullPullRequestSnapshot | UnchangedPullRequestEntry;

export function isUnchangedEntry(snapshot: PullRequestSnapshot): snapshot is UnchangedPullRequestEntry {
  return snapshot.unchanged === true;
}

/** Whether the facts fetch gave anything; a failed one leaves the snapshot without threads. */
export function snapshotHasFacts(snapshot: FullPullRequestSnapshot): boolean {
  return snapshot.review_threads !== undefined;
}

/** {`full_name`, `html_url`, `owner`} of a snapshot; an empty owner when the name has no "/". */
export function snapshotRepository(fullName: string, webBaseUrl: string): SnapshotRepository {
  const slash = fullName.indexOf("/");
  return {
    full_name: fullName,
    html_url: `${webBaseUrl}/${fullName}`,
    owner: { login: slash >= 0 ? fullName.slice(0, slash) : fullName },
  };
}

/** "owner/name" split at its first "/"; undefined when either side is empty. */
export function splitRepository(fullName: string): { owner: string; name: string } | undefined {
  const slash = fullName.indexOf("/");
  if (slash <= 0 || slash === fullName.length - 1) return undefined;
  return { owner: fullName.slice(0, slash), name: fullName.slice(slash + 1) };
}
