// The selects behind the read models, one per table read. Their row members are
// shared with the AI features, which call several of them directly. Every read
// of stored JSON goes through jsonExtractSql, so one malformed row never fails
// a select. Each child read of one pull request has an "...Of" twin that reads
// the rows of several in one select, in the same order across them all: a list
// then costs one select per table, not one per table and pull request (each is
// a round trip to the host, and some tables have no index on the pull request).

import { selectJsonValues, type Database, type SqlValue } from "../database";
import { defaultBoardId } from "../ids";
import { jsonExtractSql } from "../sql";

/** At most this many pull requests are read into one list. */
const pullRequestListLimit = 250;
/** Closed and merged pull requests stay in the unfiltered list this long after their last update. */
export const recentlyUpdatedWindowMs = 14 * 86_400_000;

export interface PullRequestRow {
  id: string;
  repository_full_name: string;
  number: number;
  title: string;
  body: string | null;
  url: string;
  author_login: string | null;
  state: string;
  is_draft: number;
  latest_commit_sha: string | null;
  base_ref: string | null;
  additions: number | null;
  deletions: number | null;
  changed_files: number | null;
  github_created_at: string | null;
  github_updated_at: string | null;
  merged_at: string | null;
  status_check_summary_json: string | null;
  raw_payload_json: string | null;
}

/**
 * One id, a list of ids, or the unfiltered list: every open pull request, and
 * every other one updated at or after `updatedSince`, of the given repositories
 * (names compared ignoring case, as GitHub does).
 */
export type PullRequestSelection =
  { id: string } | { ids: readonly string[] } | { recent: { repositories: readonly string[]; updatedSince: string } };

function placeholders(count: number, first = 1): string {
  return Array.from({ length: count }, (_, index) => `$${index + first}`).join(", ");
}

/** A child table's read: of one pull request, or of several in one select with the same order. */
function childRead<Row>(column: string, sql: (where: string) => string) {
  return {
    one(database: Database, pullRequestId: string): Promise<Row[]> {
      return database.select<Row>(sql(`${column} = $1`), [pullRequestId]);
    },
    async many(database: Database, pullRequestIds: readonly string[]): Promise<Row[]> {
      if (pullRequestIds.length === 0) return [];
      return database.select<Row>(sql(`${column} in (${placeholders(pullRequestIds.length)})`), [...pullRequestIds]);
    },
  };
}

// Of the stored snapshot only its description is read (the fallback for a
// missing body): the whole text would move every fetched fact of every row.
const pullRequestColumns = `select pr.id, r.full_name as repository_full_name, pr.number, pr.title, pr.body, pr.url,
  a.login as author_login, pr.state, pr.is_draft, pr.latest_commit_sha, pr.base_ref, pr.additions, pr.deletions,
  pr.changed_files, pr.github_created_at, pr.github_updated_at, pr.merged_at, pr.status_check_summary_json,
  case when pr.body is null and json_valid(pr.raw_payload_json)
    and json_type(pr.raw_payload_json, '$.description') = 'text'
    then json_object('description', json_extract(pr.raw_payload_json, '$.description')) end as raw_payload_json
from pull_requests pr
join github_repositories r on r.id = pr.repository_id
left join github_accounts a on a.id = pr.author_account_id`;

const pullRequestOrder = `order by pr.github_updated_at desc, pr.id asc`;

/** The rows of a list, and whether more matched than the list holds. */
export interface PullRequestRowList {
  rows: PullRequestRow[];
  limited: boolean;
}

/**
 * A list's rows: the open pull requests first, then the others, each newest
 * update first. Closed and merged ones only fill what the open ones leave of
 * the limit, so they never push an open one out. One more row than the limit
 * is asked of each side, to tell whether the list was cut.
 */
async function selectRowList(
  database: Database,
  where: { open: string; others: string },
  values: readonly SqlValue[],
): Promise<PullRequestRowList> {
  const side = (condition: string) =>
    `select * from (${pullRequestColumns} where ${condition} ${pullRequestOrder} limit ${pullRequestListLimit + 1})`;
  const rows = await database.select<PullRequestRow>(
    `${side(`pr.state = 'open' and ${where.open}`)}\nunion all\n${side(`pr.state <> 'open' and ${where.others}`)}`,
    [...values],
  );
  // Each side comes in its own order, open first; the partition keeps it so whatever the engine did.
  const open = rows.filter((row) => row.state === "open");
  const others = rows.filter((row) => row.state !== "open");
  const listed = [...open, ...others];
  return { rows: listed.slice(0, pullRequestListLimit), limited: listed.length > pullRequestListLimit };
}

/** One pull request, or a list of at most 250 with open ones first (see `selectRowList`). */
export async function selectPullRequestList(
  database: Database,
  selection: PullRequestSelection,
): Promise<PullRequestRowList> {
  if ("id" in selection) {
    const rows = await database.select<PullRequestRow>(`${pullRequestColumns} where pr.id = $1`, [selection.id]);
    return { rows, limited: false };
  }
  if ("ids" in selection) {
    if (selection.ids.length === 0) return { rows: [], limited: false };
    const listed = `pr.id in (${placeholders(selection.ids.length)})`;
    return selectRowList(database, { open: listed, others: listed }, selection.ids);
  }
  const { repositories, updatedSince } = selection.recent;
  if (repositories.length === 0) return { rows: [], limited: false };
  const watched = `r.full_name collate nocase in (${placeholders(repositories.length, 2)})`;
  return selectRowList(database, { open: watched, others: `pr.github_updated_at >= $1 and ${watched}` }, [
    updatedSince,
    ...repositories,
  ]);
}

/**
 * One pull request of a board list with what the board needs of its children,
 * as SQLite writes it: one JSON array per pull request, each child list in
 * the order of its own select above. Only user review requests are listed
 * (the board leaves teams out), and no bodies but the description.
 */
export type BoardPullRequestRow = [
  id: string,
  repositoryFullName: string,
  number: number,
  title: string,
  /** The body, else the stored snapshot's description when that is a text. */
  description: string | null,
  url: string,
  authorLogin: string | null,
  state: string,
  isDraft: number,
  latestCommitSha: string | null,
  additions: number | null,
  deletions: number | null,
  changedFiles: number | null,
  githubCreatedAt: string | null,
  githubUpdatedAt: string | null,
  mergedAt: string | null,
  /** The check summary's `state` and `totalCount`, null when the stored text is not JSON. */
  checkState: unknown,
  checkTotalCount: unknown,
  labels: [name: string, color: string | null, description: string | null][],
  assignees: string[],
  requests: [login: string, requestedAt: string | null][],
  reviews: [id: string, reviewerLogin: string, decision: string, commitSha: string | null, submittedAt: string][],
  threads: [
    id: string,
    isResolved: number,
    isOutdated: number,
    lastActorLogin: string | null,
    filePath: string | null,
    line: number | null,
    startLine: number | null,
    diffSide: string | null,
    lastActivityAt: string,
    participants: string[],
  ][],
  activity: [id: string, eventType: string, actorLogin: string, occurredAt: string, title: string][],
  /** The issue comments, then the review comments. */
  comments: [id: string, authorLogin: string, createdAt: string][],
];

// Each child list is a correlated select over its table's index on the pull
// request, aggregated in the order its inner select gives (an aggregate over
// an ordered subquery keeps that order; without rows it gives "[]"). Its JSON
// is nested as JSON, not as a text, in SQLite 3.40 as in later versions.
const childList = (row: string, from: string, alias = "child") =>
  `(select json_group_array(${row}) from (${from}) as ${alias})`;

const boardPullRequestJson = `json_array(pr.id, r.full_name, pr.number, pr.title,
  coalesce(pr.body, case when json_valid(pr.raw_payload_json) and json_type(pr.raw_payload_json, '$.description') = 'text'
    then json_extract(pr.raw_payload_json, '$.description') end),
  pr.url, a.login, pr.state, pr.is_draft, pr.latest_commit_sha, pr.additions, pr.deletions, pr.changed_files,
  pr.github_created_at, pr.github_updated_at, pr.merged_at,
  case when json_valid(pr.status_check_summary_json) and json_type(pr.status_check_summary_json) = 'object'
    then json_extract(pr.status_check_summary_json, '$.state') end,
  case when json_valid(pr.status_check_summary_json) and json_type(pr.status_check_summary_json) = 'object'
    then json_extract(pr.status_check_summary_json, '$.totalCount') end,
  ${childList(
    "json_array(name, color, description)",
    `select l.name, l.color, l.description from pull_request_labels pl join github_labels l on l.id = pl.label_id
    where pl.pull_request_id = pr.id order by l.name collate nocase asc`,
  )},
  ${childList(
    "login",
    `select a2.login from pull_request_assignees pa join github_accounts a2 on a2.id = pa.account_id
    where pa.pull_request_id = pr.id order by a2.login collate nocase asc`,
  )},
  ${childList(
    "json_array(login, requested_at)",
    `select a2.login, rr.requested_at from pull_request_review_requests rr
    join github_accounts a2 on a2.id = rr.account_id
    where rr.pull_request_id = pr.id and rr.reviewer_kind = 'user' order by rr.created_at asc, rr.rowid asc`,
  )},
  ${childList(
    "json_array(id, login, decision, commit_sha, submitted_at)",
    `select re.id, coalesce(a2.login, 'unknown') as login, re.decision, re.commit_sha, re.submitted_at
    from review_events re left join github_accounts a2 on a2.id = re.reviewer_account_id
    where re.pull_request_id = pr.id order by re.submitted_at desc, re.rowid asc`,
  )},
  ${childList(
    `json_array(id, is_resolved, is_outdated, last_actor_login, file_path, line, start_line, diff_side, last_activity_at,
      ${childList(
        "login",
        `select a2.login from review_thread_participants p join github_accounts a2 on a2.id = p.account_id
        where p.review_thread_id = thread.id order by p.id asc`,
      )})`,
    `select t.id, t.is_resolved, t.is_outdated, t.last_actor_login, t.file_path, t.line, t.start_line, t.diff_side,
      t.last_activity_at from review_threads t
    where t.pull_request_id = pr.id order by t.last_activity_at desc, t.rowid asc`,
    "thread",
  )},
  ${childList(
    "json_array(id, event_type, login, occurred_at, title)",
    `select e.id, e.event_type, coalesce(a2.login, 'unknown') as login, e.occurred_at, e.title
    from activity_events e left join github_accounts a2 on a2.id = e.actor_account_id
    where e.pull_request_id = pr.id order by e.occurred_at asc, e.rowid asc`,
  )},
  ${childList(
    "json_array(id, login, created_at_github)",
    `select * from (select c.id, coalesce(a2.login, 'unknown') as login, c.created_at_github, 0 as in_review, c.rowid as seq
      from issue_comments c left join github_accounts a2 on a2.id = c.author_account_id where c.pull_request_id = pr.id
    union all
    select c.id, coalesce(a2.login, 'unknown') as login, c.created_at_github, 1 as in_review, c.rowid as seq
      from review_comments c left join github_accounts a2 on a2.id = c.author_account_id where c.pull_request_id = pr.id)
    order by in_review asc, created_at_github asc, seq asc`,
  )})`;

/**
 * A board list in one select, with its children: the ids of the list as in
 * `selectRowList` (open ones first, then the others, one more than the limit
 * to tell whether it was cut), then one JSON array per listed pull request.
 */
export async function selectBoardPullRequests(
  database: Database,
  selection: Exclude<PullRequestSelection, { id: string }>,
): Promise<{ rows: BoardPullRequestRow[]; limited: boolean }> {
  let where: { open: string; others: string };
  let values: SqlValue[];
  if ("ids" in selection) {
    if (selection.ids.length === 0) return { rows: [], limited: false };
    const listed = `pr.id in (${placeholders(selection.ids.length)})`;
    where = { open: listed, others: listed };
    values = [...selection.ids];
  } else {
    const { repositories, updatedSince } = selection.recent;
    if (repositories.length === 0) return { rows: [], limited: false };
    const watched = `r.full_name collate nocase in (${placeholders(repositories.length, 2)})`;
    where = { open: watched, others: `pr.github_updated_at >= $1 and ${watched}` };
    values = [updatedSince, ...repositories];
  }
  const side = (rank: number, condition: string) => `select * from (select pr.id, ${rank} as side,
  pr.github_updated_at as updated from pull_requests pr join github_repositories r on r.id = pr.repository_id
  where ${condition} ${pullRequestOrder} limit ${pullRequestListLimit + 1})`;
  const rows = await selectJsonValues<BoardPullRequestRow>(
    database,
    `with listed as (${side(0, `pr.state = 'open' and ${where.open}`)}
  union all
  ${side(1, `pr.state <> 'open' and ${where.others}`)}
  order by side asc, updated desc, id asc limit ${pullRequestListLimit + 1})
select ${boardPullRequestJson}
from listed
join pull_requests pr on pr.id = listed.id
join github_repositories r on r.id = pr.repository_id
left join github_accounts a on a.id = pr.author_account_id
order by listed.side asc, listed.updated desc, listed.id asc`,
    values,
  );
  return { rows: rows.slice(0, pullRequestListLimit), limited: rows.length > pullRequestListLimit };
}

export async function selectPullRequestRows(
  database: Database,
  selection: PullRequestSelection,
): Promise<PullRequestRow[]> {
  return (await selectPullRequestList(database, selection)).rows;
}

export interface ReviewRequestRow {
  pull_request_id: string;
  reviewer_kind: string;
  login: string | null;
  team_slug: string | null;
  requested_at: string | null;
}

const reviewRequests = childRead<ReviewRequestRow>(
  "rr.pull_request_id",
  (where) => `select rr.pull_request_id, rr.reviewer_kind, a.login, t.slug as team_slug, rr.requested_at
from pull_request_review_requests rr
left join github_accounts a on a.id = rr.account_id
left join github_teams t on t.id = rr.team_id
where ${where}
order by rr.created_at asc, rr.rowid asc`,
);
export const selectReviewRequestsOf = reviewRequests.many;

export interface ReviewEventRow {
  id: string;
  pull_request_id: string;
  reviewer_login: string;
  decision: string;
  commit_sha: string | null;
  body: string | null;
  submitted_at: string;
}

const reviewEvents = childRead<ReviewEventRow>(
  "re.pull_request_id",
  (where) => `select re.id, re.pull_request_id, coalesce(a.login, 'unknown') as reviewer_login, re.decision,
  re.commit_sha, re.body, re.submitted_at
from review_events re
left join github_accounts a on a.id = re.reviewer_account_id
where ${where}
order by re.submitted_at desc, re.rowid asc`,
);
export const selectReviewEvents = reviewEvents.one;
export const selectReviewEventsOf = reviewEvents.many;

export interface ReviewThreadRow {
  id: string;
  pull_request_id: string;
  is_resolved: number;
  is_outdated: number;
  last_actor_login: string | null;
  file_path: string | null;
  line: number | null;
  start_line: number | null;
  diff_side: string | null;
  last_activity_at: string;
}

const reviewThreads = childRead<ReviewThreadRow>(
  "pull_request_id",
  (where) => `select id, pull_request_id, is_resolved, is_outdated, last_actor_login, file_path, line, start_line,
  diff_side, last_activity_at
from review_threads
where ${where}
order by last_activity_at desc, rowid asc`,
);
export const selectReviewThreads = reviewThreads.one;
export const selectReviewThreadsOf = reviewThreads.many;

export interface ThreadParticipantRow {
  review_thread_id: string;
  login: string;
}

/** The participants of every thread of the listed pull requests, by the participant row's id. */
export async function selectThreadParticipantsOf(
  database: Database,
  pullRequestIds: readonly string[],
): Promise<ThreadParticipantRow[]> {
  if (pullRequestIds.length === 0) return [];
  return database.select<ThreadParticipantRow>(
    `select p.review_thread_id, a.login
from review_thread_participants p
join review_threads t on t.id = p.review_thread_id
join github_accounts a on a.id = p.account_id
where t.pull_request_id in (${placeholders(pullRequestIds.length)})
order by p.id asc`,
    [...pullRequestIds],
  );
}

export interface ReviewCommentRow {
  id: string;
  review_thread_id: string | null;
  pull_request_id: string;
  author_login: string;
  author_name: string | null;
  author_avatar_url: string | null;
  body: string;
  file_path: string | null;
  line: number | null;
  created_at_github: string;
  updated_at_github: string | null;
  url: unknown;
}

const reviewComments = childRead<ReviewCommentRow>(
  "c.pull_request_id",
  (where) => `select c.id, c.review_thread_id, c.pull_request_id, coalesce(a.login, 'unknown') as author_login,
  a.name as author_name, a.avatar_url as author_avatar_url, c.body, c.file_path, c.line, c.created_at_github,
  c.updated_at_github, ${jsonExtractSql("c.raw_payload_json", "$.url")} as url
from review_comments c
left join github_accounts a on a.id = c.author_account_id
where ${where}
order by c.created_at_github asc, c.rowid asc`,
);
export const selectReviewComments = reviewComments.one;
export const selectReviewCommentsOf = reviewComments.many;

export interface IssueCommentRow {
  id: string;
  pull_request_id: string;
  author_login: string;
  body: string;
  created_at_github: string;
  updated_at_github: string | null;
  url: unknown;
}

const issueComments = childRead<IssueCommentRow>(
  "c.pull_request_id",
  (where) => `select c.id, c.pull_request_id, coalesce(a.login, 'unknown') as author_login, c.body, c.created_at_github,
  c.updated_at_github, ${jsonExtractSql("c.raw_payload_json", "$.url")} as url
from issue_comments c
left join github_accounts a on a.id = c.author_account_id
where ${where}
order by c.created_at_github asc, c.rowid asc`,
);
export const selectIssueCommentsOf = issueComments.many;

/** What the board needs of a comment: who wrote it and when. */
export interface CommentHeadRow {
  id: string;
  pull_request_id: string;
  author_login: string;
  created_at_github: string;
  /** 1 for a review comment, 0 for an issue comment. */
  in_review: number;
}

/**
 * The issue comments, then the review comments, of the listed pull requests,
 * each in the order of its full select: both tables in one select, without the
 * bodies the board does not show.
 */
export async function selectCommentHeadsOf(
  database: Database,
  pullRequestIds: readonly string[],
): Promise<CommentHeadRow[]> {
  if (pullRequestIds.length === 0) return [];
  const list = placeholders(pullRequestIds.length);
  const side = (table: string, inReview: number) => `select c.id, c.pull_request_id,
  coalesce(a.login, 'unknown') as author_login, c.created_at_github, ${inReview} as in_review, c.rowid as seq
from ${table} c
left join github_accounts a on a.id = c.author_account_id
where c.pull_request_id in (${list})`;
  // `seq` only orders the rows; the caller ignores it.
  return database.select<CommentHeadRow>(
    `${side("issue_comments", 0)}
union all
${side("review_comments", 1)}
order by in_review asc, created_at_github asc, seq asc`,
    [...pullRequestIds],
  );
}

export interface ActivityEventRow {
  id: string;
  pull_request_id: string;
  event_type: string;
  actor_login: string;
  occurred_at: string;
  title: string;
  body: string | null;
  url: unknown;
  diff_url: unknown;
}

const activityEvents = childRead<ActivityEventRow>(
  "e.pull_request_id",
  (where) => `select e.id, e.pull_request_id, e.event_type, coalesce(a.login, 'unknown') as actor_login, e.occurred_at,
  e.title, e.body, ${jsonExtractSql("e.raw_payload_json", "$.url")} as url,
  ${jsonExtractSql("e.raw_payload_json", "$.diffUrl")} as diff_url
from activity_events e
left join github_accounts a on a.id = e.actor_account_id
where ${where}
order by e.occurred_at asc, e.rowid asc`,
);
export const selectActivityEvents = activityEvents.one;
export const selectActivityEventsOf = activityEvents.many;

export interface LabelRow {
  pull_request_id: string;
  name: string;
  color: string | null;
  description: string | null;
}

const pullRequestLabels = childRead<LabelRow>(
  "pl.pull_request_id",
  (where) => `select pl.pull_request_id, l.name, l.color, l.description
from pull_request_labels pl
join github_labels l on l.id = pl.label_id
where ${where}
order by l.name collate nocase asc`,
);
export const selectPullRequestLabelsOf = pullRequestLabels.many;

export interface AssigneeRow {
  pull_request_id: string;
  login: string;
}

const pullRequestAssignees = childRead<AssigneeRow>(
  "pa.pull_request_id",
  (where) => `select pa.pull_request_id, a.login
from pull_request_assignees pa
join github_accounts a on a.id = pa.account_id
where ${where}
order by a.login collate nocase asc`,
);
export const selectPullRequestAssigneesOf = pullRequestAssignees.many;

export interface BoardItemRow {
  pull_request_id: string;
  last_seen_at: string | null;
  notes: string | null;
}

/** The pull requests on the board: board items that are not archived. */
export function selectBoardItems(database: Database): Promise<BoardItemRow[]> {
  return database.select<BoardItemRow>(
    `select pull_request_id, last_seen_at, notes
from board_items
where board_id = $1 and archived_at is null
order by pull_request_id asc`,
    [defaultBoardId],
  );
}

/** When the user last looked at each pull request of the board; only those ever seen. */
export function selectLastSeen(database: Database): Promise<{ pull_request_id: string; last_seen_at: string }[]> {
  return database.select(
    `select pull_request_id, last_seen_at
from board_items
where board_id = $1 and archived_at is null and last_seen_at is not null`,
    [defaultBoardId],
  );
}

/** The pull request ids a filter matched at its last filtered sync, in search order. */
export async function selectFilterMembershipIds(database: Database, fingerprint: string): Promise<string[]> {
  const rows = await database.select<{ pull_request_id: string }>(
    `select pull_request_id
from board_filter_memberships
where board_id = $1 and fingerprint = $2
order by sort_order asc, pull_request_id asc`,
    [defaultBoardId, fingerprint],
  );
  return rows.map((row) => row.pull_request_id);
}
