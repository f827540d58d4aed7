// The rows an ingest writes, as statements: the people, the repository, the
// pull request, its child rows, its board item and its version. Each writer
// only answers its statements; the plan of a group (plan.ts) puts them in
// order into one batch.

import type { BatchStatement, SqlValue } from "../database";
import {
  defaultBoardId,
  defaultBoardName,
  localProfileId,
  stableId,
  toSqlBool,
  trimOrUndefined,
  unknownLogin,
} from "../ids";
import { collectReviewComments, repositoryWebUrl, type MappedPullRequest } from "./domain-form";
import type { FullPullRequestSnapshot } from "./snapshot";

function statement(query: string, values: readonly SqlValue[]): BatchStatement {
  return { query, values };
}

/**
 * A check inside a batch: the select must yield a row, or the whole batch
 * fails with `sentence` and nothing of it is kept.
 */
export function expectRow(query: string, values: readonly SqlValue[], sentence: string): BatchStatement {
  return { query, values, orFail: sentence };
}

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

/** Inserts the account or, for a known login, fills in a new name or avatar. */
export function accountRow(account: AccountInput): BatchStatement {
  return statement(
    `insert into github_accounts (id, github_node_id, login, name, account_type, avatar_url, raw_payload_json, created_at, updated_at)
values ($1, $2, $3, $4, $5, $6, $7, $8, $8)
on conflict (login) do update set
  name = coalesce(excluded.name, github_accounts.name),
  avatar_url = coalesce(excluded.avatar_url, github_accounts.avatar_url),
  updated_at = excluded.updated_at`,
    [
      accountId(account.login),
      `account:${account.login}`,
      account.login,
      trimOrUndefined(account.name ?? undefined) ?? null,
      account.accountType,
      trimOrUndefined(account.avatarUrl ?? undefined) ?? null,
      JSON.stringify({ login: account.login }),
      account.time,
    ],
  );
}

export interface LocalProfileInput {
  readonly login: string;
  readonly displayName: string;
  readonly time: string;
}

export function localProfileRow(profile: LocalProfileInput): BatchStatement {
  return statement(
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

export function defaultBoardRow(time: string): BatchStatement {
  return statement(
    `insert into boards (id, profile_id, name, is_default, sort_order, created_at, updated_at)
values ($1, $2, $3, 1, 0, $4, $4)
on conflict (id) do update set updated_at = excluded.updated_at`,
    [defaultBoardId, localProfileId, defaultBoardName, time],
  );
}

export function boardItemRow(pullRequestId: string, time: string): BatchStatement {
  // Notes, last_seen_at and archived_at belong to the user and are never touched here.
  return statement(
    `insert into board_items (id, board_id, pull_request_id, created_at, updated_at)
values ($1, $2, $3, $4, $4)
on conflict (board_id, pull_request_id) do update set updated_at = excluded.updated_at`,
    [stableId(`board-item:${defaultBoardId}:${pullRequestId}`), defaultBoardId, pullRequestId, time],
  );
}

/** Upserts each login once per ingest; the first type named wins for a new account. */
export class AccountRows {
  private readonly written = new Set<string>();

  constructor(private readonly time: string) {}

  /** Adds the account's upsert to `rows` unless it is there already; answers the account id. */
  ensure(rows: BatchStatement[], login: string, accountType: AccountType = "user"): string {
    if (!this.written.has(login)) {
      rows.push(accountRow({ login, accountType, time: this.time }));
      this.written.add(login);
    }
    return accountId(login);
  }
}

/** What the rows of one pull request are written from. */
export interface WriteContext {
  /** The id the pull request row has, or gets, under its node id. */
  readonly storedId: string;
  readonly snapshot: FullPullRequestSnapshot;
  readonly mapped: MappedPullRequest;
  readonly nodeId: string;
  /** The repository's row id. */
  readonly repository: string;
  readonly now: string;
  readonly hasFacts: boolean;
  readonly accounts: AccountRows;
}

function splitFullName(fullName: string): { owner: string; name: string } {
  const slash = fullName.indexOf("/");
  return slash < 0
    ? { owner: fullName, name: fullName }
    : { owner: fullName.slice(0, slash), name: fullName.slice(slash + 1) };
}

function repositoryRows(context: WriteContext): BatchStatement[] {
  const rows: BatchStatement[] = [];
  const { snapshot, now, accounts } = context;
  const fullName = snapshot.repository.full_name;
  const { owner, name } = splitFullName(fullName);
  const ownerId = accounts.ensure(rows, owner, "organization");
  const id = context.repository;
  rows.push(
    statement(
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
    ),
  );
  rows.push(
    statement(
      `insert into tracked_repositories (id, profile_id, repository_id, sync_enabled, created_at, updated_at)
values ($1, $2, $3, 1, $4, $4)
on conflict (profile_id, repository_id) do update set updated_at = excluded.updated_at`,
      [stableId(`tracked-repository:${localProfileId}:${id}`), localProfileId, id, now],
    ),
  );
  return rows;
}

/**
 * A row stored for the same repository and number under another GitHub node id
 * is a pull request that no longer exists (its repository was deleted and
 * recreated, or GitHub re-issued the node id). It would block the upsert for
 * ever; it takes the new node id instead, with its version cleared so that it
 * is rewritten in full. Its board item and notes stay.
 */
function adoptStaleRow(context: WriteContext): BatchStatement {
  const { mapped, nodeId, repository } = context;
  return statement(
    `update pull_requests set github_node_id = $1, github_updated_at = null, raw_payload_json = '{}'
where github_node_id <> $1
  and (id = $2 or (repository_id = $3 and number = $4))
  and not exists (select 1 from pull_requests as current where current.github_node_id = $1)`,
    [nodeId, mapped.id, repository, mapped.number],
  );
}

function pullRequestRow(context: WriteContext, authorId: string): BatchStatement[] {
  const rows: BatchStatement[] = [];
  const { mapped, nodeId, repository, now, hasFacts } = context;
  const storedState = mapped.state === "merged" ? "closed" : mapped.state;
  const summary = mapped.statusCheckRollup ? JSON.stringify(mapped.statusCheckRollup) : "{}";
  // The version columns (github_updated_at, raw_payload_json) are left alone
  // here: they are the last statement of the ingest. Without facts, the
  // columns that only the facts supply keep what is stored.
  rows.push(
    statement(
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
    ),
  );
  // The batch stops here unless the row is where the read before it said.
  rows.push(
    expectRow(
      "select 1 from pull_requests where github_node_id = $1 and id = $2",
      [nodeId, context.storedId],
      unresolvedPullRequestMessage,
    ),
  );
  return rows;
}

/**
 * A child table's rows of the pull request, replaced as a whole: the delete,
 * then the rows of each item in turn (with the upsert of each account before
 * the first row naming it).
 */
function replaceRows<Item>(
  table: string,
  pullRequestId: string,
  items: Iterable<Item>,
  rowsOf: (item: Item, rows: BatchStatement[]) => void,
): BatchStatement[] {
  const rows = [statement(`delete from ${table} where pull_request_id = $1`, [pullRequestId])];
  for (const item of items) rowsOf(item, rows);
  return rows;
}

function replaceLabels(context: WriteContext, pullRequestId: string): BatchStatement[] {
  const { mapped, repository, now } = context;
  return replaceRows("pull_request_labels", pullRequestId, mapped.labels, (label, rows) => {
    const labelId = stableId(`github-label:${repository}:${label.name.toLowerCase()}`);
    // The id is built from the lower-cased name, so a rename in letter case
    // meets its old row by id, not by name: that row takes the new spelling.
    rows.push(
      statement(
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
      ),
    );
    rows.push(
      statement(
        `insert into pull_request_labels (id, pull_request_id, label_id, created_at, updated_at)
values ($1, $2, $3, $4, $4)
on conflict (pull_request_id, label_id) do update set updated_at = excluded.updated_at`,
        [stableId(`pull-request-label:${pullRequestId}:${labelId}`), pullRequestId, labelId, now],
      ),
    );
  });
}

function replaceAssignees(context: WriteContext, pullRequestId: string): BatchStatement[] {
  const { mapped, now, accounts } = context;
  return replaceRows("pull_request_assignees", pullRequestId, mapped.assigneeIds, (login, rows) => {
    const account = accounts.ensure(rows, login);
    rows.push(
      statement(
        `insert into pull_request_assignees (id, pull_request_id, account_id, created_at)
values ($1, $2, $3, $4)
on conflict do nothing`,
        [stableId(`pull-request-assignee:${pullRequestId}:${login}`), pullRequestId, account, now],
      ),
    );
  });
}

function replaceReviewRequests(context: WriteContext, pullRequestId: string): BatchStatement[] {
  const { mapped, snapshot, now, accounts } = context;
  const times = new Map<string, string>();
  for (const request of snapshot.review_requests ?? [])
    times.set(request.reviewer_login.toLowerCase(), request.requested_at);
  return replaceRows(
    "pull_request_review_requests",
    pullRequestId,
    new Set(mapped.requestedReviewerIds),
    (login, rows) => {
      const account = accounts.ensure(rows, login);
      rows.push(
        statement(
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
        ),
      );
    },
  );
}

function replaceCheckRuns(context: WriteContext, pullRequestId: string): BatchStatement[] {
  const { mapped, now } = context;
  const seen = new Set<string>();
  return replaceRows("pull_request_check_runs", pullRequestId, mapped.checkRuns, (run, rows) => {
    if (seen.has(run.id)) return;
    seen.add(run.id);
    rows.push(
      statement(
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
      ),
    );
  });
}

// An insert that meets a row already there (GitHub repeating an item across
// pages) skips it: one repeat must not fail every later sync.

function replaceReviews(context: WriteContext, pullRequestId: string): BatchStatement[] {
  const { mapped, accounts } = context;
  return replaceRows("review_events", pullRequestId, mapped.reviews, (review, rows) => {
    const reviewer = accounts.ensure(rows, review.reviewerId);
    rows.push(
      statement(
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
      ),
    );
  });
}

function replaceThreads(context: WriteContext, pullRequestId: string): BatchStatement[] {
  const rows: BatchStatement[] = [];
  const { mapped, now, accounts } = context;
  rows.push(
    statement(
      "delete from review_thread_participants where review_thread_id in (select id from review_threads where pull_request_id = $1)",
      [pullRequestId],
    ),
  );
  rows.push(statement("delete from review_threads where pull_request_id = $1", [pullRequestId]));
  for (const thread of mapped.threads) {
    rows.push(
      statement(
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
      ),
    );
    for (const login of thread.participantIds) {
      const account = accounts.ensure(rows, login);
      rows.push(
        statement(
          `insert into review_thread_participants (id, review_thread_id, account_id, created_at)
values ($1, $2, $3, $4)
on conflict do nothing`,
          [stableId(`thread-participant:${thread.id}:${login}`), thread.id, account, now],
        ),
      );
    }
  }
  return rows;
}

function replaceReviewComments(context: WriteContext, pullRequestId: string): BatchStatement[] {
  const { snapshot, now, accounts } = context;
  return replaceRows("review_comments", pullRequestId, collectReviewComments(snapshot), (comment, rows) => {
    const author = accounts.ensure(rows, comment.authorLogin);
    rows.push(
      statement(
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
      ),
    );
  });
}

function replaceIssueComments(context: WriteContext, pullRequestId: string): BatchStatement[] {
  const { snapshot, now, accounts } = context;
  return replaceRows("issue_comments", pullRequestId, snapshot.issue_comments ?? [], (comment, rows) => {
    const body = trimOrUndefined(comment.body);
    if (!body || !comment.id || !comment.created_at) return;
    const author = accounts.ensure(rows, trimOrUndefined(comment.author?.login) ?? unknownLogin);
    rows.push(
      statement(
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
      ),
    );
  });
}

function replaceActivity(context: WriteContext, pullRequestId: string): BatchStatement[] {
  const { mapped, now, accounts } = context;
  return replaceRows("activity_events", pullRequestId, mapped.activity, (event, rows) => {
    const actor = accounts.ensure(rows, event.actorId);
    rows.push(
      statement(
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
      ),
    );
  });
}

/**
 * The pull request row and its child rows, in the order they must run: each
 * account before the first row naming it, the pull request before its children.
 */
export function pullRequestRows(context: WriteContext): BatchStatement[] {
  const { snapshot, mapped, accounts, hasFacts, storedId: pullRequestId } = context;
  const rows = repositoryRows(context);
  const authorId = accounts.ensure(rows, mapped.authorId);
  rows.push(adoptStaleRow(context), ...pullRequestRow(context, authorId));
  rows.push(...replaceLabels(context, pullRequestId), ...replaceAssignees(context, pullRequestId));
  if (hasFacts) {
    // Without facts these would be replaced by emptiness; what is stored stays
    // until a later sync brings the facts.
    rows.push(
      ...replaceReviewRequests(context, pullRequestId),
      ...replaceCheckRuns(context, pullRequestId),
      ...replaceReviews(context, pullRequestId),
    );
  }
  if (snapshot.review_threads !== undefined) {
    rows.push(...replaceThreads(context, pullRequestId), ...replaceReviewComments(context, pullRequestId));
  }
  if (snapshot.issue_comments !== undefined) rows.push(...replaceIssueComments(context, pullRequestId));
  if (hasFacts) rows.push(...replaceActivity(context, pullRequestId));
  return rows;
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

/** A new name or avatar for everyone in the snapshot that has either. */
export function accountProfileRows(context: WriteContext): BatchStatement[] {
  const rows: BatchStatement[] = [];
  for (const [login, profile] of collectAccountProfiles(context.snapshot)) {
    if (!profile.avatarUrl && !profile.name) continue;
    rows.push(
      accountRow({ login, accountType: "user", avatarUrl: profile.avatarUrl, name: profile.name, time: context.now }),
    );
  }
  return rows;
}

/**
 * The pull request's version (its GitHub update time, only with facts, and
 * its raw payload): last of its statements, so that only a complete ingest
 * makes the pull request count as stored.
 */
export function versionRow(pullRequestId: string, mapped: MappedPullRequest, payload: string, hasFacts: boolean) {
  return statement(
    `update pull_requests set
  github_updated_at = case when $3 = 1 then $1 else github_updated_at end,
  raw_payload_json = $2
where id = $4`,
    [mapped.updatedAt, payload, toSqlBool(hasFacts), pullRequestId],
  );
}
