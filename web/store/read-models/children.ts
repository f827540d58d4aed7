// The child lists of a pull request, each defined once: its members and the
// expression of each, the tables they come from and their order. Two statement
// forms are made from one definition, so they cannot drift apart: the rows of
// several pull requests in one select (`selectChildRows`), and one JSON array
// per pull request inside a select of pull requests (`childListJson`).

import type { Database } from "../database";
import { jsonExtractSql } from "../sql";

/** A child list: `Row` is what the row select answers, its pull request's id included. */
export interface ChildList<Row extends { pull_request_id: string }> {
  /** The tables the rows come from, joined. */
  readonly from: string;
  /** The expression naming the row's pull request. */
  readonly owner: string;
  /** Every member of a row but `pull_request_id`, with the expression that gives it. */
  readonly columns: { readonly [Name in Exclude<keyof Row, "pull_request_id">]: string };
  /** The list's order, the same in both forms. */
  readonly order: string;
  /** The members a pull request's record takes from the list on the board. */
  readonly board: readonly Exclude<keyof Row, "pull_request_id">[];
  /** The members a record read alone takes besides (the texts and links the board never shows). */
  readonly alone?: readonly Exclude<keyof Row, "pull_request_id">[];
  /** What a record's rows meet besides their owner (the row select takes every row). */
  readonly recordOnly?: string;
}

/** Any child list, its members named by text. */
interface AnyChildList {
  readonly from: string;
  readonly owner: string;
  readonly columns: Readonly<Record<string, string>>;
  readonly order: string;
  readonly board: readonly string[];
  readonly alone?: readonly string[];
  readonly recordOnly?: string;
}

/** A row as it stands inside the JSON of its pull request: without the owner, and only the members asked for. */
export type ChildOf<Row> = Omit<Row, "pull_request_id">;

function placeholders(count: number): string {
  return Array.from({ length: count }, (_, index) => `$${index + 1}`).join(", ");
}

/** The rows of the listed pull requests (none without a query for none), in the list's order across them all. */
export async function selectChildRows<Row extends { pull_request_id: string }>(
  list: ChildList<Row>,
  database: Database,
  pullRequestIds: readonly string[],
): Promise<Row[]> {
  if (pullRequestIds.length === 0) return [];
  const columns = Object.entries<string>(list.columns).map(([name, expression]) => `${expression} as ${name}`);
  return database.select<Row>(
    `select ${list.owner} as pull_request_id, ${columns.join(", ")}
from ${list.from}
where ${list.owner} in (${placeholders(pullRequestIds.length)})
order by ${list.order}`,
    [...pullRequestIds],
  );
}

/**
 * The list of the pull request `ownerId` names (an expression of the outer
 * select) as one JSON array with an array of the given members per row, in
 * the list's order: a correlated select over the child table's index on the
 * pull request, aggregated in the order its inner select gives (an aggregate
 * over an ordered subquery keeps that order; without rows it gives "[]"). Its
 * JSON is nested as JSON, not as a text, in SQLite 3.40 as in later versions.
 * The rows go without their members' names, which would double the answer
 * the page parses; `childRowsFromJson` names them again.
 */
function childListJson(list: AnyChildList, ownerId: string, members: readonly string[]): string {
  const inner = members.map((name) => `${list.columns[name]} as ${name}`).join(", ");
  const where = list.recordOnly ? `${list.owner} = ${ownerId} and ${list.recordOnly}` : `${list.owner} = ${ownerId}`;
  return `(select json_group_array(json_array(${members.join(", ")})) from (select ${inner}
    from ${list.from} where ${where} order by ${list.order}) as child)`;
}

/** The rows of one JSON child list, each member under its name again. */
function childRowsFromJson(members: readonly string[], lists: unknown): Record<string, unknown>[] {
  const rows: Record<string, unknown>[] = [];
  for (const values of lists as unknown[][]) {
    const row: Record<string, unknown> = {};
    for (let index = 0; index < members.length; index += 1) row[members[index]!] = values[index];
    rows.push(row);
  }
  return rows;
}

export interface ReviewRequestRow {
  pull_request_id: string;
  reviewer_kind: string;
  login: string | null;
  team_slug: string | null;
  requested_at: string | null;
}

// A record takes only user requests, through their own index on the pull request.
export const reviewRequests: ChildList<ReviewRequestRow> = {
  from: `pull_request_review_requests rr
left join github_accounts a on a.id = rr.account_id
left join github_teams t on t.id = rr.team_id`,
  owner: "rr.pull_request_id",
  columns: {
    reviewer_kind: "rr.reviewer_kind",
    login: "a.login",
    team_slug: "t.slug",
    requested_at: "rr.requested_at",
  },
  order: "rr.created_at asc, rr.rowid asc",
  board: ["login", "requested_at"],
  recordOnly: "rr.reviewer_kind = 'user'",
};

export interface ReviewEventRow {
  id: string;
  pull_request_id: string;
  reviewer_login: string;
  decision: string;
  commit_sha: string | null;
  body: string | null;
  submitted_at: string;
}

export const reviewEvents: ChildList<ReviewEventRow> = {
  from: "review_events re left join github_accounts a on a.id = re.reviewer_account_id",
  owner: "re.pull_request_id",
  columns: {
    id: "re.id",
    reviewer_login: "coalesce(a.login, 'unknown')",
    decision: "re.decision",
    commit_sha: "re.commit_sha",
    body: "re.body",
    submitted_at: "re.submitted_at",
  },
  order: "re.submitted_at desc, re.rowid asc",
  board: ["id", "reviewer_login", "decision", "commit_sha", "submitted_at"],
  alone: ["body"],
};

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

export const reviewThreads: ChildList<ReviewThreadRow> = {
  from: "review_threads t",
  owner: "t.pull_request_id",
  columns: {
    id: "t.id",
    is_resolved: "t.is_resolved",
    is_outdated: "t.is_outdated",
    last_actor_login: "t.last_actor_login",
    file_path: "t.file_path",
    line: "t.line",
    start_line: "t.start_line",
    diff_side: "t.diff_side",
    last_activity_at: "t.last_activity_at",
  },
  order: "t.last_activity_at desc, t.rowid asc",
  board: [
    "id",
    "is_resolved",
    "is_outdated",
    "last_actor_login",
    "file_path",
    "line",
    "start_line",
    "diff_side",
    "last_activity_at",
  ],
};

export interface ThreadParticipantRow {
  pull_request_id: string;
  review_thread_id: string;
  login: string;
}

/** The participants of every thread of a pull request, by the participant row's id. */
export const threadParticipants: ChildList<ThreadParticipantRow> = {
  from: `review_thread_participants p
join review_threads pt on pt.id = p.review_thread_id
join github_accounts a on a.id = p.account_id`,
  owner: "pt.pull_request_id",
  columns: { review_thread_id: "p.review_thread_id", login: "a.login" },
  order: "p.id asc",
  board: ["review_thread_id", "login"],
};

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

export const reviewComments: ChildList<ReviewCommentRow> = {
  from: "review_comments c left join github_accounts a on a.id = c.author_account_id",
  owner: "c.pull_request_id",
  columns: {
    id: "c.id",
    review_thread_id: "c.review_thread_id",
    author_login: "coalesce(a.login, 'unknown')",
    author_name: "a.name",
    author_avatar_url: "a.avatar_url",
    body: "c.body",
    file_path: "c.file_path",
    line: "c.line",
    created_at_github: "c.created_at_github",
    updated_at_github: "c.updated_at_github",
    url: jsonExtractSql("c.raw_payload_json", "$.url"),
  },
  order: "c.created_at_github asc, c.rowid asc",
  board: ["id", "author_login", "created_at_github"],
};

export interface IssueCommentRow {
  id: string;
  pull_request_id: string;
  author_login: string;
  body: string;
  created_at_github: string;
  updated_at_github: string | null;
  url: unknown;
}

export const issueComments: ChildList<IssueCommentRow> = {
  from: "issue_comments c left join github_accounts a on a.id = c.author_account_id",
  owner: "c.pull_request_id",
  columns: {
    id: "c.id",
    author_login: "coalesce(a.login, 'unknown')",
    body: "c.body",
    created_at_github: "c.created_at_github",
    updated_at_github: "c.updated_at_github",
    url: jsonExtractSql("c.raw_payload_json", "$.url"),
  },
  order: "c.created_at_github asc, c.rowid asc",
  board: ["id", "author_login", "created_at_github"],
};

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

export const activityEvents: ChildList<ActivityEventRow> = {
  from: "activity_events e left join github_accounts a on a.id = e.actor_account_id",
  owner: "e.pull_request_id",
  columns: {
    id: "e.id",
    event_type: "e.event_type",
    actor_login: "coalesce(a.login, 'unknown')",
    occurred_at: "e.occurred_at",
    title: "e.title",
    body: "e.body",
    url: jsonExtractSql("e.raw_payload_json", "$.url"),
    diff_url: jsonExtractSql("e.raw_payload_json", "$.diffUrl"),
  },
  order: "e.occurred_at asc, e.rowid asc",
  board: ["id", "event_type", "actor_login", "occurred_at", "title"],
  alone: ["body", "url", "diff_url"],
};

export interface LabelRow {
  pull_request_id: string;
  name: string;
  color: string | null;
  description: string | null;
}

export const pullRequestLabels: ChildList<LabelRow> = {
  from: "pull_request_labels pl join github_labels l on l.id = pl.label_id",
  owner: "pl.pull_request_id",
  columns: { name: "l.name", color: "l.color", description: "l.description" },
  order: "l.name collate nocase asc",
  board: ["name", "color", "description"],
};

export interface AssigneeRow {
  pull_request_id: string;
  login: string;
}

export const pullRequestAssignees: ChildList<AssigneeRow> = {
  from: "pull_request_assignees pa join github_accounts a on a.id = pa.account_id",
  owner: "pa.pull_request_id",
  columns: { login: "a.login" },
  order: "a.login collate nocase asc",
  board: ["login"],
};

/** The child lists a pull request's record is built from, by the name its facts carry each under. */
const recordChildLists = {
  requests: reviewRequests,
  reviews: reviewEvents,
  threads: reviewThreads,
  participants: threadParticipants,
  activity: activityEvents,
  issueComments,
  reviewComments,
  labels: pullRequestLabels,
  assignees: pullRequestAssignees,
} as const;

/** How a pull request is read: on the board, or alone with the texts and links the board never shows. */
export type RecordReading = "board" | "alone";

function membersOf(list: AnyChildList, reading: RecordReading): readonly string[] {
  return reading === "alone" && list.alone ? [...list.board, ...list.alone] : list.board;
}

/** The members of a pull request's JSON object that carry its child lists, as `json_object` arguments. */
export function recordChildrenJson(ownerId: string, reading: RecordReading): string[] {
  return Object.entries<AnyChildList>(recordChildLists).map(
    ([name, list]) => `'${name}', ${childListJson(list, ownerId, membersOf(list, reading))}`,
  );
}

/** Names the members of every child list of a pull request's parsed JSON object again, in place. */
export function nameRecordChildren(record: Record<string, unknown>, reading: RecordReading): void {
  for (const [name, list] of Object.entries<AnyChildList>(recordChildLists)) {
    record[name] = childRowsFromJson(membersOf(list, reading), record[name]);
  }
}
