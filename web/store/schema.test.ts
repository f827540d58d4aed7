import { afterAll, describe, expect, it } from "vitest";
import type { Database } from "./database";
import { defaultBoardId, localProfileId, stableId } from "./ids";
import { runOpenSequence } from "./open";
import { cleanupTestDrivers, testDrivers } from "./testing/drivers";
import { fixtureRepository, fixtureTime, seedBoard, seedPullRequests } from "./testing/fixtures";
import { rowCount } from "./testing/inspect";

afterAll(cleanupTestDrivers);

const t = fixtureTime;
const owner = stableId("github-account:octocat");
const reviewer = stableId("github-account:hubot");
const repository = stableId(`repository:${fixtureRepository}`);

const childTables = [
  "pull_request_labels",
  "pull_request_assignees",
  "pull_request_review_requests",
  "review_events",
  "pull_request_check_runs",
  "review_threads",
  "review_thread_participants",
  "review_comments",
  "issue_comments",
  "activity_events",
  "board_items",
  "board_filter_memberships",
];
const aiTables = ["ai_summaries", "ai_dashboard_cards", "ai_review_runs", "ai_turn_verdicts"];

/** A migrated database with one pull request that has a row in every child table and every AI cache. */
async function seededDatabase(database: Database): Promise<string> {
  await runOpenSequence(database);
  await seedBoard(database);
  const [pr] = await seedPullRequests(database, 1);
  const statements: [string, unknown[]][] = [
    [
      "insert into github_accounts (id, github_node_id, login, account_type, created_at, updated_at) values ($1, 'account:hubot', 'hubot', 'bot', $2, $2)",
      [reviewer, t],
    ],
    [
      "insert into tracked_repositories (id, profile_id, repository_id, created_at, updated_at) values ('tr', $1, $2, $3, $3)",
      [localProfileId, repository, t],
    ],
    [
      "insert into github_labels (id, repository_id, github_node_id, name, created_at, updated_at) values ('label', $1, 'label', 'bug', $2, $2)",
      [repository, t],
    ],
    [
      "insert into pull_request_labels (id, pull_request_id, label_id, created_at, updated_at) values ('prl', $1, 'label', $2, $2)",
      [pr, t],
    ],
    [
      "insert into pull_request_assignees (id, pull_request_id, account_id, created_at) values ('pra', $1, $2, $3)",
      [pr, reviewer, t],
    ],
    [
      "insert into pull_request_review_requests (id, pull_request_id, reviewer_kind, account_id, requested_at, created_at) values ('rr', $1, 'user', $2, $3, $3)",
      [pr, reviewer, t],
    ],
    [
      "insert into review_events (id, pull_request_id, github_node_id, reviewer_account_id, decision, submitted_at) values ('rev', $1, 'rev', $2, 'approved', $3)",
      [pr, reviewer, t],
    ],
    [
      "insert into pull_request_check_runs (id, pull_request_id, name, head_sha, status, created_at, updated_at) values ('cr', $1, 'ci', 'abc', 'completed', $2, $2)",
      [pr, t],
    ],
    [
      "insert into review_threads (id, pull_request_id, github_node_id, last_activity_at) values ('th', $1, 'th', $2)",
      [pr, t],
    ],
    [
      "insert into review_thread_participants (id, review_thread_id, account_id, created_at) values ('tp', 'th', $1, $2)",
      [reviewer, t],
    ],
    [
      "insert into review_comments (id, review_thread_id, pull_request_id, github_node_id, author_account_id, body, created_at_github, created_at, updated_at) values ('rc', 'th', $1, 'rc', $2, 'nit', $3, $3, $3)",
      [pr, reviewer, t],
    ],
    [
      "insert into issue_comments (id, pull_request_id, github_node_id, author_account_id, body, created_at_github, created_at, updated_at) values ('ic', $1, 'ic', $2, 'hi', $3, $3, $3)",
      [pr, reviewer, t],
    ],
    [
      "insert into activity_events (id, pull_request_id, event_type, actor_account_id, occurred_at, title, created_at) values ('ae', $1, 'review', $2, $3, 'x', $3)",
      [pr, reviewer, t],
    ],
    [
      "insert into board_items (id, board_id, pull_request_id, created_at, updated_at) values ('bi', $1, $2, $3, $3)",
      [defaultBoardId, pr, t],
    ],
    [
      "insert into board_filter_memberships (id, board_id, fingerprint, github_search_query, pull_request_id, matched_at, created_at, updated_at) values ('bfm', $1, 'fp', 'is:open', $2, $3, $3, $3)",
      [defaultBoardId, pr, t],
    ],
    [
      "insert into ai_summaries (pull_request_id, kind, cache_key, model, content_json, generated_at) values ($1, 'pr-brief', 'k', 'm', '{}', $2)",
      [pr, t],
    ],
    [
      "insert into ai_dashboard_cards (pull_request_id, fingerprint, model, user_card_json, machine_summary, generated_at) values ($1, 'f', 'm', '{}', 's', $2)",
      [pr, t],
    ],
    [
      "insert into ai_review_runs (pull_request_id, reviewer, model, head_sha, content_json, generated_at) values ($1, 'codex', 'm', 'abc', '{}', $2)",
      [pr, t],
    ],
    [
      "insert into ai_turn_verdicts (pull_request_id, fingerprint, model, verdict_json, generated_at) values ($1, 'f', 'm', '{}', $2)",
      [pr, t],
    ],
  ];
  for (const [sql, values] of statements) await database.execute(sql, values as never);
  return pr!;
}

async function counts(database: Database, tables: readonly string[]): Promise<Record<string, number>> {
  const result: Record<string, number> = {};
  for (const table of tables) result[table] = await rowCount(database, table);
  return result;
}

const zeroes = (tables: readonly string[]) => Object.fromEntries(tables.map((table) => [table, 0]));
const ones = (tables: readonly string[]) => Object.fromEntries(tables.map((table) => [table, 1]));

describe.each(testDrivers.filter((driver) => driver.available))("the layout on $name", (driver) => {
  it("deletes a pull request's child rows with it and keeps the AI caches", async () => {
    const database = driver.create();
    const pr = await seededDatabase(database);
    expect(await counts(database, [...childTables, ...aiTables])).toEqual(ones([...childTables, ...aiTables]));

    await database.execute("delete from pull_requests where id = $1", [pr]);

    expect(await counts(database, childTables)).toEqual(zeroes(childTables));
    expect(await counts(database, aiTables)).toEqual(ones(aiTables));
  });

  it("deletes a repository's labels, tracked rows and pull requests with it", async () => {
    const database = driver.create();
    await seededDatabase(database);
    await database.execute("delete from github_repositories where id = $1", [repository]);
    const tables = ["github_labels", "tracked_repositories", "pull_requests", ...childTables];
    expect(await counts(database, tables)).toEqual(zeroes(tables));
  });

  it("refuses to delete an account that an assignee or review request names, else clears its references", async () => {
    const database = driver.create();
    await seededDatabase(database);
    const deleteReviewer = () => database.execute("delete from github_accounts where id = $1", [reviewer]);
    await expect(deleteReviewer()).rejects.toBe("FOREIGN KEY constraint failed");
    await database.execute("delete from pull_request_assignees");
    await expect(deleteReviewer()).rejects.toBe("FOREIGN KEY constraint failed");
    await database.execute("delete from pull_request_review_requests");

    await deleteReviewer();

    expect(await rowCount(database, "review_thread_participants")).toBe(0);
    const references = await database.select(
      "select (select reviewer_account_id from review_events) as review, " +
        "(select author_account_id from review_comments) as review_comment, " +
        "(select author_account_id from issue_comments) as issue_comment, " +
        "(select actor_account_id from activity_events) as activity",
    );
    expect(references).toEqual([{ review: null, review_comment: null, issue_comment: null, activity: null }]);
    await database.execute("delete from github_accounts where id = $1", [owner]);
    expect(
      await database.select("select owner_account_id, author_account_id from github_repositories, pull_requests"),
    ).toEqual([{ owner_account_id: null, author_account_id: null }]);
  });

  it("deletes a chat thread's messages with it", async () => {
    const database = driver.create();
    await runOpenSequence(database);
    await database.execute(
      "insert into chat_threads (id, board_fingerprint, created_at, updated_at) values ('c1', 'fp', $1, $1)",
      [t],
    );
    await database.execute(
      "insert into chat_messages (id, thread_id, role, content, created_at) values ('m1', 'c1', 'user', 'hi', $1)",
      [t],
    );
    await database.execute("delete from chat_threads where id = 'c1'");
    expect(await rowCount(database, "chat_messages")).toBe(0);
  });

  it("refuses rows outside the layout's checks and keys", async () => {
    const database = driver.create();
    const pr = await seededDatabase(database);
    const team =
      "insert into github_teams (id, organization_account_id, slug, name) values ('team', $1, 'core', 'Core')";
    await database.execute(team, [owner]);
    // A user request and a team request for the same pull request coexist.
    await database.execute(
      "insert into pull_request_review_requests (id, pull_request_id, reviewer_kind, team_id, created_at) values ('rt', $1, 'team', 'team', $2)",
      [pr, t],
    );
    const refused: [name: string, sql: string, values: unknown[]][] = [
      ["a merged state", "update pull_requests set state = 'merged'", []],
      ["an unknown review decision", "update pull_requests set review_decision = 'lgtm'", []],
      ["a draft flag of 2", "update pull_requests set is_draft = 2", []],
      ["an unknown account type", "update github_accounts set account_type = 'robot'", []],
      ["an unknown diff side", "update review_threads set diff_side = 'left'", []],
      ["an unknown check status", "update pull_request_check_runs set status = 'done'", []],
      ["an unknown ai summary kind", "update ai_summaries set kind = 'other'", []],
      [
        "a user request without an account",
        "insert into pull_request_review_requests (id, pull_request_id, reviewer_kind, team_id, created_at) values ('x', $1, 'user', 'team', $2)",
        [pr, t],
      ],
      [
        "a second user request for one account",
        "insert into pull_request_review_requests (id, pull_request_id, reviewer_kind, account_id, created_at) values ('x', $1, 'user', $2, $3)",
        [pr, reviewer, t],
      ],
      [
        "a second team request for one team",
        "insert into pull_request_review_requests (id, pull_request_id, reviewer_kind, team_id, created_at) values ('x', $1, 'team', 'team', $2)",
        [pr, t],
      ],
      [
        "a second default board",
        "insert into boards (id, profile_id, name, is_default, created_at, updated_at) values ('b2', $1, 'Other', 1, $2, $2)",
        [localProfileId, t],
      ],
      [
        "a second active board of one name",
        "insert into boards (id, profile_id, name, is_default, created_at, updated_at) values ('b2', $1, 'Default', 0, $2, $2)",
        [localProfileId, t],
      ],
      [
        "a board item of a missing pull request",
        "insert into board_items (id, board_id, pull_request_id, created_at, updated_at) values ('x', $1, 'github:nope~nope:1', $2, $2)",
        [defaultBoardId, t],
      ],
    ];
    for (const [name, sql, values] of refused) {
      const outcome = await database.execute(sql, values as never).then(
        () => "accepted",
        () => "refused",
      );
      expect({ name, outcome }).toEqual({ name, outcome: "refused" });
    }
    // An archived board may share the name, and logins differing in case are different accounts.
    await database.execute(
      "insert into boards (id, profile_id, name, is_default, created_at, updated_at, archived_at) values ('b3', $1, 'Default', 1, $2, $2, $2)",
      [localProfileId, t],
    );
    await database.execute(
      "insert into github_accounts (id, github_node_id, login, account_type, created_at, updated_at) values ('u2', 'account:Hubot', 'Hubot', 'user', $1, $1)",
      [t],
    );
  });
});
