// The selects behind the read models. The pull requests come in two forms made
// from one list of columns: rows, whose members the AI features share, and one
// JSON object each with every child list inside (children.ts defines those
// lists). Each child read of one pull request has an "...Of" twin that reads
// the rows of several in one select, in the same order across them all: a list
// then costs one select per table, not one per table and pull request (each is
// a round trip to the host, and some tables have no index on the pull request).

import { selectJsonValues, type Database, type SqlValue } from "../database";
import { defaultBoardId } from "../ids";
import {
  activityEvents,
  issueComments,
  pullRequestAssignees,
  pullRequestLabels,
  nameRecordChildren,
  recordChildrenJson,
  type RecordReading,
  reviewComments,
  reviewEvents,
  reviewRequests,
  reviewThreads,
  selectChildRows,
  threadParticipants,
  type ActivityEventRow,
  type AssigneeRow,
  type ChildList,
  type ChildOf,
  type IssueCommentRow,
  type LabelRow,
  type ReviewCommentRow,
  type ReviewEventRow,
  type ReviewRequestRow,
  type ReviewThreadRow,
  type ThreadParticipantRow,
} from "./children";

export type {
  ActivityEventRow,
  AssigneeRow,
  IssueCommentRow,
  LabelRow,
  ReviewCommentRow,
  ReviewEventRow,
  ReviewRequestRow,
  ReviewThreadRow,
  ThreadParticipantRow,
} from "./children";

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

// Of the stored snapshot only its description is read (the fallback for a
// missing body): the whole text would move every fetched fact of every row.
// Inside the board's JSON the description comes as an object, not a text.
const pullRequestColumns: { readonly [Name in keyof PullRequestRow]: string } = {
  id: "pr.id",
  repository_full_name: "r.full_name",
  number: "pr.number",
  title: "pr.title",
  body: "pr.body",
  url: "pr.url",
  author_login: "a.login",
  state: "pr.state",
  is_draft: "pr.is_draft",
  latest_commit_sha: "pr.latest_commit_sha",
  base_ref: "pr.base_ref",
  additions: "pr.additions",
  deletions: "pr.deletions",
  changed_files: "pr.changed_files",
  github_created_at: "pr.github_created_at",
  github_updated_at: "pr.github_updated_at",
  merged_at: "pr.merged_at",
  status_check_summary_json: "pr.status_check_summary_json",
  raw_payload_json: `case when pr.body is null and json_valid(pr.raw_payload_json)
    and json_type(pr.raw_payload_json, '$.description') = 'text'
    then json_object('description', json_extract(pr.raw_payload_json, '$.description')) end`,
};

const pullRequestJoins = `join github_repositories r on r.id = pr.repository_id
left join github_accounts a on a.id = pr.author_account_id`;
const pullRequestSource = `pull_requests pr\n${pullRequestJoins}`;

const pullRequestRowColumns = `select ${Object.entries(pullRequestColumns)
  .map(([name, expression]) => `${expression} as ${name}`)
  .join(", ")}
from ${pullRequestSource}`;

const pullRequestOrder = `order by pr.github_updated_at desc, pr.id asc`;

/** The conditions of a list's two sides (see `listSides`) and their values; undefined for a list of none. */
interface ListWhere {
  open: string;
  others: string;
  values: SqlValue[];
}

function listWhere(selection: Exclude<PullRequestSelection, { id: string }>): ListWhere | undefined {
  if ("ids" in selection) {
    if (selection.ids.length === 0) return undefined;
    const listed = `pr.id in (${placeholders(selection.ids.length)})`;
    return { open: listed, others: listed, values: [...selection.ids] };
  }
  const { repositories, updatedSince } = selection.recent;
  if (repositories.length === 0) return undefined;
  const watched = `r.full_name collate nocase in (${placeholders(repositories.length, 2)})`;
  return {
    open: watched,
    others: `pr.github_updated_at >= $1 and ${watched}`,
    values: [updatedSince, ...repositories],
  };
}

/**
 * A list's two sides, each in newest update first: the open pull requests,
 * then the others. Closed and merged ones only fill what the open ones leave
 * of the limit, so they never push an open one out. One more row than the
 * limit is asked of each side, to tell whether the list was cut.
 */
function listSides(where: ListWhere, side: (rank: number) => string): string {
  const one = (rank: number, condition: string) =>
    `select * from (${side(rank)} where ${condition} ${pullRequestOrder} limit ${pullRequestListLimit + 1})`;
  return `${one(0, `pr.state = 'open' and ${where.open}`)}\nunion all\n${one(1, `pr.state <> 'open' and ${where.others}`)}`;
}

/** The rows of a list, and whether more matched than the list holds. */
export interface PullRequestRowList {
  rows: PullRequestRow[];
  limited: boolean;
}

/** One pull request, or a list of at most 250 with open ones first (see `listSides`). */
export async function selectPullRequestList(
  database: Database,
  selection: PullRequestSelection,
): Promise<PullRequestRowList> {
  if ("id" in selection) {
    const rows = await database.select<PullRequestRow>(`${pullRequestRowColumns} where pr.id = $1`, [selection.id]);
    return { rows, limited: false };
  }
  const where = listWhere(selection);
  if (!where) return { rows: [], limited: false };
  const rows = await database.select<PullRequestRow>(
    listSides(where, () => pullRequestRowColumns),
    where.values,
  );
  // Each side comes in its own order, open first; the partition keeps it so whatever the engine did.
  const open = rows.filter((row) => row.state === "open");
  const others = rows.filter((row) => row.state !== "open");
  const listed = [...open, ...others];
  return { rows: listed.slice(0, pullRequestListLimit), limited: listed.length > pullRequestListLimit };
}

export async function selectPullRequestRows(
  database: Database,
  selection: PullRequestSelection,
): Promise<PullRequestRow[]> {
  return (await selectPullRequestList(database, selection)).rows;
}

/** The child rows of one pull request that its record is built from, each list in its read order. */
export interface PullRequestFacts {
  requests: Pick<ReviewRequestRow, "login" | "requested_at">[];
  reviews: (Omit<ChildOf<ReviewEventRow>, "body"> & { body?: string | null })[];
  threads: ChildOf<ReviewThreadRow>[];
  participants: ChildOf<ThreadParticipantRow>[];
  activity: (Omit<ChildOf<ActivityEventRow>, "body" | "url" | "diff_url"> &
    Partial<Pick<ActivityEventRow, "body" | "url" | "diff_url">>)[];
  issueComments: Pick<IssueCommentRow, "id" | "author_login" | "created_at_github">[];
  reviewComments: Pick<ReviewCommentRow, "id" | "author_login" | "created_at_github">[];
  labels: ChildOf<LabelRow>[];
  assignees: ChildOf<AssigneeRow>[];
}

/**
 * A pull request as the JSON select answers it: the members of its row (the
 * stored snapshot's description nested as JSON there, not as a text), and
 * each child list under its name in `PullRequestFacts`, its rows named again.
 */
export type PullRequestJson = Omit<PullRequestRow, "raw_payload_json"> & {
  raw_payload_json: unknown;
} & PullRequestFacts;

/**
 * The JSON object of one pull request: its row's members, then each child
 * list. On the board no review or event texts, no event links; read alone,
 * with them, as the detail and the AI features take it.
 */
function pullRequestJson(reading: RecordReading): string {
  const members = Object.entries(pullRequestColumns).map(([name, expression]) => `'${name}', ${expression}`);
  return `json_object(${[...members, ...recordChildrenJson("pr.id", reading)].join(",\n  ")})`;
}

const boardPullRequestJson = pullRequestJson("board");
const alonePullRequestJson = pullRequestJson("alone");

/**
 * Pull requests with their children in one select, one JSON object each: one
 * pull request read alone, or a list as in `selectPullRequestList` (the ids
 * of its two sides first, then the JSON of each listed one).
 */
export async function selectPullRequestJson(
  database: Database,
  selection: PullRequestSelection,
): Promise<{ rows: PullRequestJson[]; limited: boolean }> {
  if ("id" in selection) {
    const rows = await selectJsonValues<Record<string, unknown>>(
      database,
      `select ${alonePullRequestJson}\nfrom ${pullRequestSource}\nwhere pr.id = $1`,
      [selection.id],
    );
    return { rows: named(rows, "alone"), limited: false };
  }
  const where = listWhere(selection);
  if (!where) return { rows: [], limited: false };
  const sides = listSides(
    where,
    (rank) => `select pr.id, ${rank} as side, pr.github_updated_at as updated from pull_requests pr
  join github_repositories r on r.id = pr.repository_id`,
  );
  const rows = await selectJsonValues<Record<string, unknown>>(
    database,
    `with listed as (${sides}
  order by side asc, updated desc, id asc limit ${pullRequestListLimit + 1})
select ${boardPullRequestJson}
from listed
join pull_requests pr on pr.id = listed.id
${pullRequestJoins}
order by listed.side asc, listed.updated desc, listed.id asc`,
    where.values,
  );
  return { rows: named(rows.slice(0, pullRequestListLimit), "board"), limited: rows.length > pullRequestListLimit };
}

function named(records: Record<string, unknown>[], reading: RecordReading): PullRequestJson[] {
  for (const record of records) nameRecordChildren(record, reading);
  return records as unknown as PullRequestJson[];
}

// The child reads of several pull requests in one select each, in the same
// order across them all, and of one pull request.
const rowsOf =
  <Row extends { pull_request_id: string }>(list: ChildList<Row>) =>
  (database: Database, pullRequestIds: readonly string[]) =>
    selectChildRows(list, database, pullRequestIds);
const rowsOfOne =
  <Row extends { pull_request_id: string }>(list: ChildList<Row>) =>
  (database: Database, pullRequestId: string) =>
    selectChildRows(list, database, [pullRequestId]);

export const selectReviewRequestsOf = rowsOf(reviewRequests);
export const selectReviewEventsOf = rowsOf(reviewEvents);
export const selectReviewThreads = rowsOfOne(reviewThreads);
export const selectReviewThreadsOf = rowsOf(reviewThreads);
/** The participants of every thread of the listed pull requests, by the participant row's id. */
export const selectThreadParticipantsOf = rowsOf(threadParticipants);
export const selectReviewComments = rowsOfOne(reviewComments);
export const selectReviewCommentsOf = rowsOf(reviewComments);
export const selectIssueCommentsOf = rowsOf(issueComments);
export const selectActivityEventsOf = rowsOf(activityEvents);
export const selectPullRequestLabelsOf = rowsOf(pullRequestLabels);
export const selectPullRequestAssigneesOf = rowsOf(pullRequestAssignees);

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
