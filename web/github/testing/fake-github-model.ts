// The state of the fake GitHub: repositories, pull requests and everything on
// them, in GitHub's own terms (GraphQL enum spellings, ISO times).

export type FakePullRequestState = "OPEN" | "CLOSED" | "MERGED";
export type FakeReviewState = "PENDING" | "COMMENTED" | "APPROVED" | "CHANGES_REQUESTED" | "DISMISSED";

export interface FakeUser {
  readonly login: string;
  name: string | null;
  avatarUrl: string;
  readonly databaseId: number;
  readonly nodeId: string;
}

export interface FakeLabel {
  name: string;
  color: string;
  description: string | null;
}

export interface FakeReview {
  databaseId: number;
  nodeId: string;
  author: string | null;
  state: FakeReviewState;
  /** Null for a pending review, which has not been submitted. */
  submittedAt: string | null;
  body: string;
  commitOid: string;
}

export interface FakeIssueComment {
  databaseId: number;
  nodeId: string;
  author: string | null;
  body: string;
  createdAt: string;
  updatedAt: string;
}

export interface FakeThreadComment {
  databaseId: number;
  nodeId: string;
  author: string | null;
  body: string;
  path: string;
  line: number | null;
  createdAt: string;
  updatedAt: string;
}

export interface FakeThread {
  nodeId: string;
  isResolved: boolean;
  isOutdated: boolean;
  path: string;
  line: number | null;
  startLine: number | null;
  diffSide: "LEFT" | "RIGHT";
  comments: FakeThreadComment[];
}

export type FakeCheck =
  | {
      kind: "CheckRun";
      nodeId: string;
      name: string;
      status: "REQUESTED" | "QUEUED" | "IN_PROGRESS" | "COMPLETED" | "WAITING" | "PENDING";
      conclusion: string | null;
      startedAt: string | null;
      completedAt: string | null;
      detailsUrl: string | null;
      appSlug: string | null;
    }
  | {
      kind: "StatusContext";
      nodeId: string;
      context: string;
      state: "EXPECTED" | "ERROR" | "FAILURE" | "PENDING" | "SUCCESS";
      targetUrl: string | null;
      createdAt: string;
    };

export interface FakeCommit {
  oid: string;
  committedDate: string;
  messageHeadline: string;
  /** The GitHub user the commit's author maps to; null for an unknown e-mail. */
  authorLogin: string | null;
}

export interface FakeChangedFile {
  filename: string;
  status: string;
  additions: number;
  deletions: number;
  patch?: string;
}

export interface FakeReviewRequestEvent {
  login: string;
  createdAt: string;
}

export interface FakePullRequest {
  readonly repository: FakeRepository;
  databaseId: number;
  nodeId: string;
  number: number;
  title: string;
  body: string | null;
  state: FakePullRequestState;
  isDraft: boolean;
  createdAt: string;
  updatedAt: string;
  closedAt: string | null;
  mergedAt: string | null;
  author: string | null;
  baseRefName: string;
  headRefName: string;
  headRefOid: string;
  labels: FakeLabel[];
  assignees: string[];
  requestedReviewers: string[];
  requestedTeams: string[];
  reviewRequestEvents: FakeReviewRequestEvent[];
  additions: number;
  deletions: number;
  changedFiles: number;
  reviewDecision: "APPROVED" | "CHANGES_REQUESTED" | "REVIEW_REQUIRED" | null;
  rollupState: "EXPECTED" | "ERROR" | "FAILURE" | "PENDING" | "SUCCESS" | null;
  checks: FakeCheck[];
  commits: FakeCommit[];
  reviews: FakeReview[];
  comments: FakeIssueComment[];
  threads: FakeThread[];
  files: FakeChangedFile[];
  /** The next this many GraphQL resolutions of this pull request fail with a field error. */
  graphqlFailures: number;
}

export interface FakeRepository {
  readonly owner: string;
  readonly name: string;
  readonly fullName: string;
  readonly databaseId: number;
  readonly nodeId: string;
  readonly pullRequests: FakePullRequest[];
}

export type FakePullRequestInput = Partial<Omit<FakePullRequest, "repository">>;

let nextDatabaseId = 1000;

export function fakeDatabaseId(): number {
  nextDatabaseId += 1;
  return nextDatabaseId;
}

/** Opaque node ids in GitHub's style ("PR_kwDO..."), distinct per object. */
export function fakeNodeId(prefix: string, databaseId: number): string {
  return `${prefix}_kw${btoa(`fake:${databaseId}`).replace(/=+$/, "")}`;
}

const baseTime = Date.UTC(2024, 0, 1);

/** A fixed, readable time: the start of 2024 plus `minutes`. */
export function fakeTime(minutes: number): string {
  return new Date(baseTime + minutes * 60_000).toISOString().replace(".000Z", "Z");
}

export function fakeSha(seed: number | string): string {
  let hash = 0x811c9dc5;
  const text = String(seed);
  let out = "";
  for (let round = 0; out.length < 40; round += 1) {
    for (const character of `${text}:${round}`) hash = Math.imul(hash ^ character.charCodeAt(0), 0x01000193) >>> 0;
    out += hash.toString(16).padStart(8, "0");
  }
  return out.slice(0, 40);
}

export function createFakeRepository(fullName: string): FakeRepository {
  const [owner = "", name = ""] = fullName.split("/");
  const databaseId = fakeDatabaseId();
  return { owner, name, fullName, databaseId, nodeId: fakeNodeId("R", databaseId), pullRequests: [] };
}

export function createFakePullRequest(repository: FakeRepository, input: FakePullRequestInput): FakePullRequest {
  const databaseId = input.databaseId ?? fakeDatabaseId();
  const number = input.number ?? Math.max(0, ...repository.pullRequests.map((pull) => pull.number)) + 1;
  const createdAt = input.createdAt ?? fakeTime(number);
  const state = input.state ?? "OPEN";
  const updatedAt = input.updatedAt ?? createdAt;
  const headRefOid = input.headRefOid ?? fakeSha(`${repository.fullName}#${number}`);
  return {
    repository,
    databaseId,
    nodeId: input.nodeId ?? fakeNodeId("PR", databaseId),
    number,
    title: input.title ?? `Change number ${number}`,
    body: input.body === undefined ? `Description of change ${number}.` : input.body,
    state,
    isDraft: input.isDraft ?? false,
    createdAt,
    updatedAt,
    closedAt: input.closedAt ?? (state === "OPEN" ? null : updatedAt),
    mergedAt: input.mergedAt ?? (state === "MERGED" ? updatedAt : null),
    author: input.author === undefined ? "alice" : input.author,
    baseRefName: input.baseRefName ?? "main",
    headRefName: input.headRefName ?? `change-${number}`,
    headRefOid,
    labels: input.labels ?? [],
    assignees: input.assignees ?? [],
    requestedReviewers: input.requestedReviewers ?? [],
    requestedTeams: input.requestedTeams ?? [],
    reviewRequestEvents: input.reviewRequestEvents ?? [],
    additions: input.additions ?? 10,
    deletions: input.deletions ?? 2,
    changedFiles: input.changedFiles ?? input.files?.length ?? 1,
    reviewDecision: input.reviewDecision === undefined ? "REVIEW_REQUIRED" : input.reviewDecision,
    rollupState: input.rollupState === undefined ? null : input.rollupState,
    checks: input.checks ?? [],
    commits: input.commits ?? [
      { oid: headRefOid, committedDate: createdAt, messageHeadline: `Start change ${number}`, authorLogin: null },
    ],
    reviews: input.reviews ?? [],
    comments: input.comments ?? [],
    threads: input.threads ?? [],
    files: input.files ?? [],
    graphqlFailures: input.graphqlFailures ?? 0,
  };
}

export function restState(pull: FakePullRequest): "open" | "closed" {
  return pull.state === "OPEN" ? "open" : "closed";
}

// Builders for the lists on a pull request; every field can be given, the
// rest get distinct, readable defaults.

export function fakeReview(input: Partial<FakeReview> = {}): FakeReview {
  const databaseId = input.databaseId ?? fakeDatabaseId();
  return {
    databaseId,
    nodeId: input.nodeId ?? fakeNodeId("PRR", databaseId),
    author: input.author === undefined ? "bob" : input.author,
    state: input.state ?? "COMMENTED",
    submittedAt: input.submittedAt === undefined ? fakeTime(databaseId % 100_000) : input.submittedAt,
    body: input.body ?? `Review ${databaseId}`,
    commitOid: input.commitOid ?? fakeSha(databaseId),
  };
}

export function fakeIssueComment(input: Partial<FakeIssueComment> = {}): FakeIssueComment {
  const databaseId = input.databaseId ?? fakeDatabaseId();
  const createdAt = input.createdAt ?? fakeTime(databaseId % 100_000);
  return {
    databaseId,
    nodeId: input.nodeId ?? fakeNodeId("IC", databaseId),
    author: input.author === undefined ? "carol" : input.author,
    body: input.body ?? `Comment ${databaseId}`,
    createdAt,
    updatedAt: input.updatedAt ?? createdAt,
  };
}

export function fakeThreadComment(input: Partial<FakeThreadComment> = {}): FakeThreadComment {
  const databaseId = input.databaseId ?? fakeDatabaseId();
  const createdAt = input.createdAt ?? fakeTime(databaseId % 100_000);
  return {
    databaseId,
    nodeId: input.nodeId ?? fakeNodeId("PRRC", databaseId),
    author: input.author === undefined ? "bob" : input.author,
    body: input.body ?? `Line comment ${databaseId}`,
    path: input.path ?? "src/index.ts",
    line: input.line === undefined ? 10 : input.line,
    createdAt,
    updatedAt: input.updatedAt ?? createdAt,
  };
}

export function fakeThread(
  input: Partial<Omit<FakeThread, "comments">> & { comments?: Partial<FakeThreadComment>[] } = {},
): FakeThread {
  const databaseId = fakeDatabaseId();
  return {
    nodeId: input.nodeId ?? fakeNodeId("PRRT", databaseId),
    isResolved: input.isResolved ?? false,
    isOutdated: input.isOutdated ?? false,
    path: input.path ?? "src/index.ts",
    line: input.line === undefined ? 10 : input.line,
    startLine: input.startLine === undefined ? null : input.startLine,
    diffSide: input.diffSide ?? "RIGHT",
    comments: (input.comments ?? [{}]).map((comment) => fakeThreadComment(comment)),
  };
}
