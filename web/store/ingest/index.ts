// Writing fetched pull requests into the store: the people, the repository,
// the pull request, its child rows and its board item. The snapshots go in
// groups: one read decides whether and where to write each of a group; every
// write of the group then goes to the host as one batch, in one transaction,
// so a group is stored whole or not at all. Each pull request's version (its
// GitHub update time and raw payload) is still the last of its statements.

import { snapshotHasFacts, type FullPullRequestSnapshot } from "./snapshot";
import { compareIsoTimes, type Clock } from "../../turn/time";
import type { BatchStatement, Database, ExecuteResult, SqlValue } from "../database";
import {
  defaultBoardId,
  defaultBoardName,
  fallbackViewerLogin,
  localProfileId,
  pullRequestNodeId,
  stableId,
  toSqlBool,
  trimOrUndefined,
  unknownLogin,
} from "../ids";
import { errorText } from "../values";
import {
  collectReviewComments,
  mapSnapshotToPullRequest,
  normalizeLabelColor,
  repositoryWebUrl,
  type MappedPullRequest,
} from "./mapping";

export const unresolvedPullRequestMessage = "Could not resolve stored pull request after upsert.";

export type AccountType = "user" | "organization";

export interface AccountInput {
  readonly login: string;
  readonly accountType: AccountType;
  readonly avatarUrl?: string | null;
  readonly name?: string | null;
  readonly time: string;
}

export function accountId(login: string): string {
  return stableId(`github-account:${login}`);
}

export function repositoryId(fullName: string): string {
  return stableId(`repository:${fullName}`);
}

/** Inserts the account or, for a known login, fills in a new name or avatar; answers the account id. */
export async function upsertAccount(database: Database, account: AccountInput): Promise<string> {
  const id = accountId(account.login);
  await database.execute(
    `insert into github_accounts (id, github_node_id, login, name, account_type, avatar_url, raw_payload_json, created_at, updated_at)
values ($1, $2, $3, $4, $5, $6, $7, $8, $8)
on conflict (login) do update set
  name = coalesce(excluded.name, github_accounts.name),
  avatar_url = coalesce(excluded.avatar_url, github_accounts.avatar_url),
  updated_at = excluded.updated_at`,
    [
      id,
      `account:${account.login}`,
      account.login,
      trimOrUndefined(account.name ?? undefined) ?? null,
      account.accountType,
      trimOrUndefined(account.avatarUrl ?? undefined) ?? null,
      JSON.stringify({ login: account.login }),
      account.time,
    ],
  );
  return id;
}

export interface LocalProfileInput {
  readonly login: string;
  readonly displayName: string;
  readonly time: string;
}

export async function upsertLocalProfile(database: Database, profile: LocalProfileInput): Promise<void> {
  await database.execute(
    `insert into local_profile (id, github_login, github_account_id, display_name, created_at, updated_at)
values ($1, $2, $3, $4, $5, $5)
on conflict (id) do update set
  github_login = excluded.github_login,
  github_account_id = excluded.github_account_id,
  display_name = excluded.display_name,
  updated_at = excluded.updated_at`,
    [localProfileId, profile.login, accountId(profile.login), profile.displayName, profile.time],
  );
}

export async function upsertDefaultBoard(database: Database, time: string): Promise<void> {
  await database.execute(
    `insert into boards (id, profile_id, name, is_default, sort_order, created_at, updated_at)
values ($1, $2, $3, 1, 0, $4, $4)
on conflict (id) do update set updated_at = excluded.updated_at`,
    [defaultBoardId, localProfileId, defaultBoardName, time],
  );
}

export async function upsertBoardItem(database: Database, pullRequestId: string, time: string): Promise<void> {
  // Notes, last_seen_at and archived_at belong to the user and are never touched here.
  await database.execute(
    `insert into board_items (id, board_id, pull_request_id, created_at, updated_at)
values ($1, $2, $3, $4, $4)
on conflict (board_id, pull_request_id) do update set updated_at = excluded.updated_at`,
    [stableId(`board-item:${defaultBoardId}:${pullRequestId}`), defaultBoardId, pullRequestId, time],
  );
}

/** Upserts each login once per ingest; the first type named wins for a new account. */
class AccountWriter {
  private readonly written = new Set<string>();

  constructor(
    private readonly database: Database,
    private readonly time: string,
  ) {}

  async ensure(login: string, accountType: AccountType = "user"): Promise<string> {
    if (!this.written.has(login)) {
      await upsertAccount(this.database, { login, accountType, time: this.time });
      this.written.add(login);
    }
    return accountId(login);
  }
}

interface WriteContext {
  readonly database: Database;
  /** The id the pull request row has, or gets, under its node id. */
  readonly storedId: string;
  readonly snapshot: FullPullRequestSnapshot;
  readonly mapped: MappedPullRequest;
  readonly nodeId: string;
  readonly now: string;
  readonly hasFacts: boolean;
  readonly accounts: AccountWriter;
}

function splitFullName(fullName: string): { owner: string; name: string } {
  const slash = fullName.indexOf("/");
  return slash < 0
    ? { owner: fullName, name: fullName }
    : { owner: fullName.slice(0, slash), name: fullName.slice(slash + 1) };
}

async function upsertRepository(context: WriteContext): Promise<string> {
  const { database, snapshot, now, accounts } = context;
  const fullName = snapshot.repository.full_name;
  const { owner, name } = splitFullName(fullName);
  const ownerId = await accounts.ensure(owner, "organization");
  const id = repositoryId(fullName);
  await database.execute(
    `insert into github_repositories (id, github_node_id, owner_account_id, full_name, name, is_private, html_url, raw_payload_json, created_at, updated_at)
values ($1, $2, $3, $4, $5, 0, $6, $7, $8, $8)
on conflict (full_name) do update set
  owner_account_id = excluded.owner_account_id,
  name = excluded.name,
  html_url = excluded.html_url,
  raw_payload_json = excluded.raw_payload_json,
  updated_at = excluded.updated_at`,
    [
      id,
      `repository:${fullName}`,
      ownerId,
      fullName,
      name,
      repositoryWebUrl(snapshot),
      JSON.stringify({ full_name: fullName }),
      now,
    ],
  );
  await database.execute(
    `insert into tracked_repositories (id, profile_id, repository_id, sync_enabled, created_at, updated_at)
values ($1, $2, $3, 1, $4, $4)
on conflict (profile_id, repository_id) do update set updated_at = excluded.updated_at`,
    [stableId(`tracked-repository:${localProfileId}:${id}`), localProfileId, id, now],
  );
  return id;
}

/**
 * A row stored for the same repository and number under another GitHub node id
 * is a pull request that no longer exists (its repository was deleted and
 * recreated, or GitHub re-issued the node id). It would block the upsert for
 * ever; it takes the new node id instead, with its version cleared so that it
 * is rewritten in full. Its board item and notes stay.
 */
async function adoptStaleRow(context: WriteContext, repository: string): Promise<void> {
  const { database, mapped, nodeId } = context;
  await database.execute(
    `update pull_requests set github_node_id = $1, github_updated_at = null, raw_payload_json = '{}'
where github_node_id <> $1
  and (id = $2 or (repository_id = $3 and number = $4))
  and not exists (select 1 from pull_requests as current where current.github_node_id = $1)`,
    [nodeId, mapped.id, repository, mapped.number],
  );
}

async function upsertPullRequestRow(context: WriteContext, repository: string, authorId: string): Promise<string> {
  const { database, mapped, nodeId, now, hasFacts } = context;
  const storedState = mapped.state === "merged" ? "closed" : mapped.state;
  const summary = mapped.statusCheckRollup ? JSON.stringify(mapped.statusCheckRollup) : "{}";
  // The version columns (github_updated_at, raw_payload_json) are left alone
  // here: they are the last statement of the ingest. Without facts, the
  // columns that only the facts supply keep what is stored.
  await database.execute(
    `insert into pull_requests (id, github_node_id, repository_id, number, title, body, url, author_account_id, state, is_draft,
  mergeable_state, review_decision, status_check_summary_json, base_ref, head_ref, latest_commit_sha, additions, deletions,
  changed_files, github_created_at, github_updated_at, closed_at, merged_at, raw_payload_json, created_at, updated_at)
values ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18, $19, $20, null, $21, $22, '{}', $23, $23)
on conflict (github_node_id) do update set
  repository_id = excluded.repository_id,
  title = excluded.title,
  body = excluded.body,
  url = excluded.url,
  author_account_id = excluded.author_account_id,
  state = excluded.state,
  is_draft = excluded.is_draft,
  mergeable_state = coalesce(excluded.mergeable_state, case when $24 = 1 then null else pull_requests.mergeable_state end),
  review_decision = case when $24 = 1 then excluded.review_decision else pull_requests.review_decision end,
  status_check_summary_json = case when $24 = 1 then excluded.status_check_summary_json else pull_requests.status_check_summary_json end,
  base_ref = excluded.base_ref,
  head_ref = excluded.head_ref,
  latest_commit_sha = excluded.latest_commit_sha,
  additions = coalesce(excluded.additions, case when $24 = 1 then null else pull_requests.additions end),
  deletions = coalesce(excluded.deletions, case when $24 = 1 then null else pull_requests.deletions end),
  changed_files = coalesce(excluded.changed_files, case when $24 = 1 then null else pull_requests.changed_files end),
  github_created_at = excluded.github_created_at,
  closed_at = excluded.closed_at,
  merged_at = excluded.merged_at,
  updated_at = excluded.updated_at`,
    [
      mapped.id,
      nodeId,
      repository,
      mapped.number,
      mapped.title,
      mapped.description ?? null,
      mapped.url,
      authorId,
      storedState,
      toSqlBool(mapped.isDraft),
      mapped.mergeableState ?? null,
      mapped.reviewDecision ?? null,
      summary,
      mapped.baseRef ?? null,
      mapped.headRef ?? null,
      mapped.latestCommitSha,
      mapped.additions ?? null,
      mapped.deletions ?? null,
      mapped.changedFiles ?? null,
      mapped.createdAt,
      mapped.closedAt ?? null,
      mapped.mergedAt ?? null,
      now,
      toSqlBool(hasFacts),
    ],
  );
  // The batch stops here unless the row is where the read before it said.
  await database.select("select 1 from pull_requests where github_node_id = $1 and id = $2", [
    nodeId,
    context.storedId,
  ]);
  return context.storedId;
}

async function replaceLabels(context: WriteContext, pullRequestId: string, repository: string): Promise<void> {
  const { database, mapped, now } = context;
  await database.execute("delete from pull_request_labels where pull_request_id = $1", [pullRequestId]);
  for (const label of mapped.labels) {
    const labelId = stableId(`github-label:${repository}:${label.name.toLowerCase()}`);
    // The id is built from the lower-cased name, so a rename in letter case
    // meets its old row by id, not by name: that row takes the new spelling.
    await database.execute(
      `insert into github_labels (id, repository_id, github_node_id, name, color, description, raw_payload_json, created_at, updated_at)
values ($1, $2, $1, $3, $4, $5, $6, $7, $7)
on conflict (repository_id, name) do update set
  color = excluded.color,
  description = excluded.description,
  raw_payload_json = excluded.raw_payload_json,
  updated_at = excluded.updated_at
on conflict do update set
  name = excluded.name,
  color = excluded.color,
  description = excluded.description,
  raw_payload_json = excluded.raw_payload_json,
  updated_at = excluded.updated_at`,
      [labelId, repository, label.name, label.color ?? null, label.description ?? null, JSON.stringify(label), now],
    );
    await database.execute(
      `insert into pull_request_labels (id, pull_request_id, label_id, created_at, updated_at)
values ($1, $2, $3, $4, $4)
on conflict (pull_request_id, label_id) do update set updated_at = excluded.updated_at`,
      [stableId(`pull-request-label:${pullRequestId}:${labelId}`), pullRequestId, labelId, now],
    );
  }
}

async function replaceAssignees(context: WriteContext, pullRequestId: string): Promise<void> {
  const { database, mapped, now, accounts } = context;
  await database.execute("delete from pull_request_assignees where pull_request_id = $1", [pullRequestId]);
  for (const login of mapped.assigneeIds) {
    const account = await accounts.ensure(login);
    await database.execute(
      `insert into pull_request_assignees (id, pull_request_id, account_id, created_at)
values ($1, $2, $3, $4)
on conflict do nothing`,
      [stableId(`pull-request-assignee:${pullRequestId}:${login}`), pullRequestId, account, now],
    );
  }
}

async function replaceReviewRequests(context: WriteContext, pullRequestId: string): Promise<void> {
  const { database, mapped, snapshot, now, accounts } = context;
  const times = new Map<string, string>();
  for (const request of snapshot.review_requests ?? [])
    times.set(request.reviewer_login.toLowerCase(), request.requested_at);
  await database.execute("delete from pull_request_review_requests where pull_request_id = $1", [pullRequestId]);
  for (const login of new Set(mapped.requestedReviewerIds)) {
    const account = await accounts.ensure(login);
    await database.execute(
      `insert into pull_request_review_requests (id, pull_request_id, reviewer_kind, account_id, requested_at, created_at)
values ($1, $2, 'user', $3, $4, $5)
on conflict do nothing`,
      [
        stableId(`review-request:${pullRequestId}:${login}`),
        pullRequestId,
        account,
        times.get(login.toLowerCase()) ?? null,
        now,
      ],
    );
  }
}

async function replaceCheckRuns(context: WriteContext, pullRequestId: string): Promise<void> {
  const { database, mapped, now } = context;
  await database.execute("delete from pull_request_check_runs where pull_request_id = $1", [pullRequestId]);
  const seen = new Set<string>();
  for (const run of mapped.checkRuns) {
    if (seen.has(run.id)) continue;
    seen.add(run.id);
    await database.execute(
      `insert into pull_request_check_runs (id, pull_request_id, name, app_slug, head_sha, status, conclusion, started_at,
  completed_at, details_url, raw_payload_json, created_at, updated_at)
values ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $12)
on conflict (pull_request_id, name, head_sha, app_slug) do update set
  status = excluded.status,
  conclusion = excluded.conclusion,
  started_at = excluded.started_at,
  completed_at = excluded.completed_at,
  details_url = excluded.details_url,
  raw_payload_json = excluded.raw_payload_json,
  updated_at = excluded.updated_at`,
      [
        stableId(`check-run:${pullRequestId}:${run.id}`),
        pullRequestId,
        run.name,
        run.appSlug ?? "",
        run.headSha,
        run.status,
        run.conclusion ?? null,
        run.startedAt ?? null,
        run.completedAt ?? null,
        run.detailsUrl ?? null,
        JSON.stringify(run),
        now,
      ],
    );
  }
}

// Child rows are replaced as a whole. An insert that meets a row already there
// (GitHub repeating an item across pages) skips it: one repeat must not fail
// every later sync.

async function replaceReviews(context: WriteContext, pullRequestId: string): Promise<void> {
  const { database, mapped, accounts } = context;
  await database.execute("delete from review_events where pull_request_id = $1", [pullRequestId]);
  for (const review of mapped.reviews) {
    const reviewer = await accounts.ensure(review.reviewerId);
    await database.execute(
      `insert into review_events (id, pull_request_id, github_node_id, reviewer_account_id, decision, commit_sha, body, submitted_at, raw_payload_json)
values ($1, $2, $1, $3, $4, $5, $6, $7, $8)
on conflict do nothing`,
      [
        review.id,
        pullRequestId,
        reviewer,
        review.decision,
        review.commitSha ?? null,
        review.body ?? null,
        review.submittedAt,
        JSON.stringify(review),
      ],
    );
  }
}

async function replaceThreads(context: WriteContext, pullRequestId: string): Promise<void> {
  const { database, mapped, now, accounts } = context;
  await database.execute(
    "delete from review_thread_participants where review_thread_id in (select id from review_threads where pull_request_id = $1)",
    [pullRequestId],
  );
  await database.execute("delete from review_threads where pull_request_id = $1", [pullRequestId]);
  for (const thread of mapped.threads) {
    await database.execute(
      `insert into review_threads (id, pull_request_id, github_node_id, is_resolved, is_outdated, last_actor_login, file_path, line,
  start_line, diff_side, last_activity_at, raw_payload_json)
values ($1, $2, $1, $3, $4, $5, $6, $7, $8, $9, $10, $11)
on conflict do nothing`,
      [
        thread.id,
        pullRequestId,
        toSqlBool(thread.isResolved),
        toSqlBool(thread.isOutdated),
        thread.lastActorId ?? null,
        thread.filePath ?? null,
        thread.line ?? null,
        thread.startLine ?? null,
        thread.side ?? null,
        thread.lastActivityAt,
        JSON.stringify(thread),
      ],
    );
    for (const login of thread.participantIds) {
      const account = await accounts.ensure(login);
      await database.execute(
        `insert into review_thread_participants (id, review_thread_id, account_id, created_at)
values ($1, $2, $3, $4)
on conflict do nothing`,
        [stableId(`thread-participant:${thread.id}:${login}`), thread.id, account, now],
      );
    }
  }
}

async function replaceReviewComments(context: WriteContext, pullRequestId: string): Promise<void> {
  const { database, snapshot, now, accounts } = context;
  await database.execute("delete from review_comments where pull_request_id = $1", [pullRequestId]);
  for (const comment of collectReviewComments(snapshot)) {
    const author = await accounts.ensure(comment.authorLogin);
    await database.execute(
      `insert into review_comments (id, review_thread_id, pull_request_id, github_node_id, author_account_id, body, file_path, line,
  created_at_github, updated_at_github, raw_payload_json, created_at, updated_at)
values ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $12)
on conflict do nothing`,
      [
        comment.id,
        comment.reviewThreadId,
        pullRequestId,
        comment.githubNodeId,
        author,
        comment.body,
        comment.filePath ?? null,
        comment.line ?? null,
        comment.createdAt,
        comment.updatedAt ?? null,
        JSON.stringify(comment.rawPayload),
        now,
      ],
    );
  }
}

async function replaceIssueComments(context: WriteContext, pullRequestId: string): Promise<void> {
  const { database, snapshot, now, accounts } = context;
  await database.execute("delete from issue_comments where pull_request_id = $1", [pullRequestId]);
  for (const comment of snapshot.issue_comments ?? []) {
    const body = trimOrUndefined(comment.body);
    if (!body || !comment.id || !comment.created_at) continue;
    const author = await accounts.ensure(trimOrUndefined(comment.author?.login) ?? unknownLogin);
    await database.execute(
      `insert into issue_comments (id, pull_request_id, github_node_id, author_account_id, body, created_at_github, updated_at_github,
  raw_payload_json, created_at, updated_at)
values ($1, $2, $3, $4, $5, $6, $7, $8, $9, $9)
on conflict do nothing`,
      [
        stableId(`issue-comment:${comment.id}`),
        pullRequestId,
        comment.id,
        author,
        body,
        comment.created_at,
        comment.updated_at ?? null,
        JSON.stringify(comment),
        now,
      ],
    );
  }
}

async function replaceActivity(context: WriteContext, pullRequestId: string): Promise<void> {
  const { database, mapped, now, accounts } = context;
  await database.execute("delete from activity_events where pull_request_id = $1", [pullRequestId]);
  for (const event of mapped.activity) {
    const actor = await accounts.ensure(event.actorId);
    await database.execute(
      `insert into activity_events (id, pull_request_id, event_type, actor_account_id, occurred_at, title, body, raw_payload_json, created_at)
values ($1, $2, $3, $4, $5, $6, $7, $8, $9)
on conflict do nothing`,
      [
        event.id,
        pullRequestId,
        event.type,
        actor,
        event.occurredAt,
        event.title,
        event.body ?? null,
        JSON.stringify(event),
        now,
      ],
    );
  }
}

/** The pull request row and its child rows; answers the stored row's id. */
async function writePullRequest(context: WriteContext): Promise<string> {
  const { snapshot, mapped, accounts, hasFacts } = context;
  const repository = await upsertRepository(context);
  const authorId = await accounts.ensure(mapped.authorId);
  await adoptStaleRow(context, repository);
  const pullRequestId = await upsertPullRequestRow(context, repository, authorId);
  await replaceLabels(context, pullRequestId, repository);
  await replaceAssignees(context, pullRequestId);
  if (hasFacts) {
    // Without facts these would be replaced by emptiness; what is stored stays
    // until a later sync brings the facts.
    await replaceReviewRequests(context, pullRequestId);
    await replaceCheckRuns(context, pullRequestId);
    await replaceReviews(context, pullRequestId);
  }
  if (snapshot.review_threads !== undefined) {
    await replaceThreads(context, pullRequestId);
    await replaceReviewComments(context, pullRequestId);
  }
  if (snapshot.issue_comments !== undefined) await replaceIssueComments(context, pullRequestId);
  if (hasFacts) await replaceActivity(context, pullRequestId);
  return pullRequestId;
}

interface Profile {
  avatarUrl?: string;
  name?: string;
}

/** Names and avatars of everyone in the snapshot; a later source's value wins where it has one. */
export function collectAccountProfiles(snapshot: FullPullRequestSnapshot): Map<string, Profile> {
  const profiles = new Map<string, Profile>();
  const note = (person: { login?: unknown; avatar_url?: unknown; name?: unknown } | null | undefined) => {
    const login = typeof person?.login === "string" ? trimOrUndefined(person.login) : undefined;
    if (!login) return;
    const profile = profiles.get(login) ?? {};
    const avatar = typeof person?.avatar_url === "string" ? trimOrUndefined(person.avatar_url) : undefined;
    const name = typeof person?.name === "string" ? trimOrUndefined(person.name) : undefined;
    profiles.set(login, { avatarUrl: avatar ?? profile.avatarUrl, name: name ?? profile.name });
  };
  const pull = snapshot.pull_request;
  note(pull.user);
  for (const assignee of pull.assignees ?? []) note(assignee);
  for (const reviewer of pull.requested_reviewers ?? []) note(reviewer);
  for (const review of snapshot.reviews ?? []) note(review.user);
  for (const comment of snapshot.issue_comments ?? []) note(comment.author);
  for (const thread of snapshot.review_threads ?? []) for (const comment of thread.comments) note(comment.author);
  return profiles;
}

async function updateAccountProfiles(context: WriteContext): Promise<void> {
  for (const [login, profile] of collectAccountProfiles(context.snapshot)) {
    if (!profile.avatarUrl && !profile.name) continue;
    await upsertAccount(context.database, {
      login,
      accountType: "user",
      avatarUrl: profile.avatarUrl,
      name: profile.name,
      time: context.now,
    });
  }
}

export interface IngestOptions {
  readonly viewerLogin?: string;
  /** The current time in milliseconds; Date.now. */
  readonly now?: Clock;
}

export interface IngestResult {
  readonly pullRequestId: string;
  /** Whether the snapshot was written; false for a stored copy that is newer or identical. */
  readonly isFreshEnough: boolean;
}

export interface IngestGroupOptions extends IngestOptions {
  /** Called after each group is stored, with its results in order. */
  readonly onStored?: (results: readonly IngestResult[]) => void;
}

/**
 * What one transaction holds at most: more pull requests would keep the write
 * lock and the host's queue longer than a sync gains from it.
 */
export const ingestGroupLimits = { pullRequests: 25, payloadUnits: 1 << 20 } as const;

interface StoredRow {
  id: string;
  github_node_id: string;
  github_updated_at: string | null;
  raw_payload_json: string | null;
  repository_id: string;
  number: number;
}

/** One snapshot mapped, with what finds its stored row. */
interface PreparedSnapshot {
  readonly snapshot: FullPullRequestSnapshot;
  readonly mapped: MappedPullRequest;
  readonly nodeId: string;
  readonly repository: string;
  readonly payload: string;
  readonly now: string;
}

function prepareSnapshot(snapshot: FullPullRequestSnapshot, options: IngestOptions): PreparedSnapshot {
  const now = new Date((options.now ?? Date.now)()).toISOString();
  return {
    snapshot,
    mapped: mapSnapshotToPullRequest(snapshot, now),
    nodeId: pullRequestNodeId(snapshot),
    repository: repositoryId(snapshot.repository.full_name),
    payload: JSON.stringify(snapshot),
    now,
  };
}

/** The keys a stored row may be found under: node id, id, repository and number. */
function rowKeys(prepared: PreparedSnapshot): string[] {
  return [
    `node:${prepared.nodeId}`,
    `id:${prepared.mapped.id}`,
    `number:${prepared.repository}#${prepared.mapped.number}`,
  ];
}

function matchesRow(prepared: PreparedSnapshot, row: StoredRow): boolean {
  return (
    row.github_node_id === prepared.nodeId ||
    row.id === prepared.mapped.id ||
    (row.repository_id === prepared.repository && Number(row.number) === prepared.mapped.number)
  );
}

/** The stored rows of a whole group, in one select. */
async function readStoredRows(database: Database, group: readonly PreparedSnapshot[]): Promise<StoredRow[]> {
  const values: SqlValue[] = [];
  const slot = (value: SqlValue) => {
    values.push(value);
    return `$${values.length}`;
  };
  const nodes = group.map((prepared) => slot(prepared.nodeId)).join(", ");
  const ids = group.map((prepared) => slot(prepared.mapped.id)).join(", ");
  const numbers = group
    .map((prepared) => `(repository_id = ${slot(prepared.repository)} and number = ${slot(prepared.mapped.number)})`)
    .join(" or ");
  return database.select<StoredRow>(
    `select id, github_node_id, github_updated_at, raw_payload_json, repository_id, number from pull_requests
where github_node_id in (${nodes}) or id in (${ids}) or ${numbers}`,
    values,
  );
}

/**
 * Stands in for the database while an ingest is planned: writes are kept in
 * order for one batch, and the one read the writes still make (the check that
 * the pull request row is where it was expected) becomes a check in the batch.
 */
class StatementCollector implements Database {
  readonly statements: BatchStatement[] = [];

  execute(query: string, values: readonly SqlValue[] = []): Promise<ExecuteResult> {
    this.statements.push({ query, values });
    return Promise.resolve({ rowsAffected: 0, lastInsertId: null });
  }

  select<Row>(query: string, values: readonly SqlValue[] = []): Promise<Row[]> {
    this.statements.push({ query, values, orFail: unresolvedPullRequestMessage });
    return Promise.resolve([]);
  }

  batch(): Promise<ExecuteResult[]> {
    return Promise.reject(new Error("A batch cannot be nested in another."));
  }
}

/**
 * Where the pull request's row is: the row under its node id; else a stale row
 * that the ingest adopts (see adoptStaleRow); else the mapped id, for a new row.
 */
function resolveStoredId(rows: readonly StoredRow[], nodeId: string, mappedId: string): string {
  const byNode = rows.find((row) => row.github_node_id === nodeId);
  if (byNode) return byNode.id;
  return rows[0]?.id ?? mappedId;
}

/** Adds the statements of one snapshot to the plan, unless the store holds a newer or identical copy. */
async function planSnapshot(
  plan: StatementCollector,
  prepared: PreparedSnapshot,
  rows: readonly StoredRow[],
  options: IngestOptions,
): Promise<IngestResult> {
  const { snapshot, mapped, nodeId, payload, now } = prepared;
  const stored = rows.find((row) => row.github_node_id === nodeId);
  if (stored?.github_updated_at && compareIsoTimes(mapped.updatedAt, stored.github_updated_at) < 0) {
    return { pullRequestId: stored.id, isFreshEnough: false };
  }
  if (stored && stored.raw_payload_json === payload) return { pullRequestId: stored.id, isFreshEnough: false };

  const viewer = trimOrUndefined(options.viewerLogin) ?? fallbackViewerLogin;
  await upsertLocalProfile(plan, { login: viewer, displayName: viewer, time: now });
  await upsertDefaultBoard(plan, now);

  const hasFacts = snapshotHasFacts(snapshot);
  const context: WriteContext = {
    database: plan,
    storedId: resolveStoredId(rows, nodeId, mapped.id),
    snapshot,
    mapped,
    nodeId,
    now,
    hasFacts,
    accounts: new AccountWriter(plan, now),
  };
  const pullRequestId = await writePullRequest(context);
  await updateAccountProfiles(context);
  await upsertBoardItem(plan, pullRequestId, now);

  // Last of the pull request's statements, the version: only a complete
  // ingest makes the pull request count as stored.
  await plan.execute(
    `update pull_requests set
  github_updated_at = case when $3 = 1 then $1 else github_updated_at end,
  raw_payload_json = $2
where id = $4`,
    [mapped.updatedAt, payload, toSqlBool(hasFacts), pullRequestId],
  );
  return { pullRequestId, isFreshEnough: true };
}

/** One group: one read, then every write of the group as one batch in one transaction. */
interface PlannedGroup {
  readonly results: IngestResult[];
  readonly statements: BatchStatement[];
}

/** The group's one read, and its writes planned from what the read found. */
async function planGroup(
  database: Database,
  group: readonly PreparedSnapshot[],
  options: IngestOptions,
): Promise<PlannedGroup> {
  const rows = await readStoredRows(database, group);
  const plan = new StatementCollector();
  const results: IngestResult[] = [];
  for (const prepared of group) {
    results.push(
      await planSnapshot(
        plan,
        prepared,
        rows.filter((row) => matchesRow(prepared, row)),
        options,
      ),
    );
  }
  return { results, statements: plan.statements };
}

async function writeGroup(database: Database, planned: PlannedGroup): Promise<void> {
  if (planned.statements.length === 0) return;
  try {
    await database.batch(planned.statements);
  } catch (error) {
    if (errorText(error).endsWith(unresolvedPullRequestMessage)) {
      throw new Error(unresolvedPullRequestMessage, { cause: error });
    }
    throw error;
  }
}

/**
 * Snapshots stored as they are handed on, group by group, in order. A group's
 * read and plan overlap the batch of the group before: the database runs its
 * statements in the order they were sent, so the read, sent behind that
 * batch, sees its rows; the group's own batch is sent only once the one
 * before has been stored, so a failure stops every group after it.
 */
export interface IngestQueue {
  /**
   * Groups and plans the snapshots; resolves once the batch of their last
   * group has been sent. `onStored` gets each group's results once stored.
   * Rejects with the failure of any batch before, or of its own reads.
   */
  add(
    snapshots: readonly FullPullRequestSnapshot[],
    onStored?: (results: readonly IngestResult[]) => void,
  ): Promise<void>;
  /** Runs `step` once everything added so far has been stored. */
  after(step: () => void): void;
  /** Whether a batch is still being stored. */
  busy(): boolean;
  /** Settles when the batch in flight does (at once when none is): never rejects. */
  idle(): Promise<void>;
  /** Resolves once everything added has been stored; rejects with the first failure. */
  drain(): Promise<void>;
}

export function createIngestQueue(database: Database, options: IngestOptions = {}): IngestQueue {
  let writing: Promise<void> = Promise.resolve();
  let pending = 0;
  const chain = (next: Promise<void>) => {
    pending += 1;
    writing = next.finally(() => {
      pending -= 1;
    });
    // The failure is raised to whoever waits next; left alone it is no unhandled rejection.
    writing.catch(() => undefined);
  };
  const storeGroup = async (
    group: readonly PreparedSnapshot[],
    onStored?: (results: readonly IngestResult[]) => void,
  ) => {
    let planned: PlannedGroup;
    try {
      planned = await planGroup(database, group, options);
    } catch (error) {
      // A batch still in flight ends first; its failure, sent earlier, wins.
      await writing;
      throw error;
    }
    await writing;
    chain(writeGroup(database, planned).then(() => onStored?.(planned.results)));
  };
  return {
    async add(snapshots, onStored) {
      let group: PreparedSnapshot[] = [];
      let keys = new Set<string>();
      let units = 0;
      const flush = async () => {
        if (group.length === 0) return;
        const taken = group;
        group = [];
        keys = new Set();
        units = 0;
        await storeGroup(taken, onStored);
      };
      for (const snapshot of snapshots) {
        const prepared = prepareSnapshot(snapshot, options);
        const ownKeys = rowKeys(prepared);
        if (
          group.length >= ingestGroupLimits.pullRequests ||
          (group.length > 0 && units + prepared.payload.length > ingestGroupLimits.payloadUnits) ||
          ownKeys.some((key) => keys.has(key))
        ) {
          await flush();
        }
        group.push(prepared);
        for (const key of ownKeys) keys.add(key);
        units += prepared.payload.length;
      }
      await flush();
    },
    after(step) {
      chain(writing.then(step));
    },
    busy: () => pending > 0,
    idle: () =>
      writing.then(
        () => undefined,
        () => undefined,
      ),
    drain: () => writing,
  };
}

/**
 * Writes the snapshots, in order, each unless the store holds a newer or
 * identical copy. Called inside the sync's pass of the write lock. The
 * snapshots go in groups (see ingestGroupLimits), each one read and one batch:
 * a group is stored whole or not at all, and a failure leaves every pull
 * request of its group as it was, for the next sync to fetch again. A snapshot
 * that would meet the stored row of one before it in the group starts a new
 * group, so that its read sees what the one before wrote. A snapshot without
 * facts (their fetch failed) updates what GitHub's pull-request object says
 * but keeps the stored facts and leaves the stored version as it was, so that
 * the next sync fetches the facts again.
 */
export async function ingestSnapshots(
  database: Database,
  snapshots: readonly FullPullRequestSnapshot[],
  options: IngestGroupOptions = {},
): Promise<IngestResult[]> {
  const results: IngestResult[] = [];
  const queue = createIngestQueue(database, options);
  await queue.add(snapshots, (stored) => {
    results.push(...stored);
    options.onStored?.(stored);
  });
  await queue.drain();
  return results;
}

/** Writes one snapshot unless the store holds a newer or identical copy: one read, one batch. */
export async function ingestSnapshot(
  database: Database,
  snapshot: FullPullRequestSnapshot,
  options: IngestOptions = {},
): Promise<IngestResult> {
  const [result] = await ingestSnapshots(database, [snapshot], options);
  return result as IngestResult;
}

export { mapSnapshotToPullRequest, normalizeLabelColor };
