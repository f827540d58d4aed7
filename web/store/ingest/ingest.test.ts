import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, describe, expect, it, vi } from "vitest";
import { isUnchangedEntry, type FullPullRequestSnapshot } from "./snapshot";
import { createPullRequestSource } from "../../github/source";
import {
  createFakeGithub,
  fakeIssueComment,
  fakeReview,
  fakeThread,
  fakeTime,
  type FakeGithub,
} from "../../github/testing/fake-github";
import type { Database } from "../database";
import { makePullRequestId, stableId } from "../ids";
import { dumpTables, factlessSnapshot, headSha, richSnapshot, snapshotTimes } from "../testing/ingest-fixtures";
import { collectActors, ensureViewerActor, loadAccountProfiles } from "./actors";
import { accountId, accountRow, ingestGroupLimits, ingestSnapshot, ingestSnapshots, repositoryId } from ".";
import { loadPullRequests } from "../read-models/assemble";
import { createCliDatabase, sqliteCliVersion } from "../testing/cli-database";
import { faultyDatabase, injectedFailureText } from "../testing/faulty-database";
import { openTestDatabase, type NodeDatabase } from "../testing/node-database";
import { runOpenSequence } from "../open";

const clock = Date.UTC(2024, 4, 1, 12);
const nowText = new Date(clock).toISOString();
const options = { viewerLogin: "viewer-me", now: () => clock };

const opened: NodeDatabase[] = [];
async function freshDatabase(): Promise<NodeDatabase> {
  const database = await openTestDatabase();
  opened.push(database);
  return database;
}

afterEach(() => {
  for (const database of opened.splice(0)) database.close();
  vi.restoreAllMocks();
});

async function rows<T = Record<string, unknown>>(database: Database, sql: string, values: (string | number)[] = []) {
  return database.select<T>(sql, values);
}

const pullRequestId = makePullRequestId("acme/app", 7);

describe("ingestSnapshot", () => {
  it("writes every table with stable ids", async () => {
    const database = await freshDatabase();
    const snapshot = richSnapshot();
    await expect(ingestSnapshot(database, snapshot, options)).resolves.toEqual({ pullRequestId, isFreshEnough: true });

    const repository = repositoryId("acme/app");
    const [pull] = await rows(database, "select * from pull_requests");
    expect(pull).toMatchObject({
      id: "github:acme~app:7",
      github_node_id: "PR_node_7",
      repository_id: repository,
      number: 7,
      title: "Add widgets",
      body: "Adds the widget panel.",
      url: "https://github.com/acme/app/pull/7",
      author_account_id: accountId("alice"),
      state: "open",
      is_draft: 0,
      review_decision: "changes_requested",
      status_check_summary_json: '{"state":"failure","totalCount":2}',
      base_ref: "main",
      head_ref: "widgets",
      latest_commit_sha: headSha,
      additions: 12,
      github_created_at: snapshotTimes.created,
      github_updated_at: snapshotTimes.updated,
      merged_at: null,
      raw_payload_json: JSON.stringify(snapshot),
      created_at: nowText,
    });

    const accounts = await rows<{ id: string; login: string; account_type: string; name: string | null }>(
      database,
      "select id, login, account_type, name from github_accounts order by login",
    );
    expect(accounts.map((account) => [account.login, account.account_type])).toEqual([
      ["acme", "organization"],
      ["alice", "user"],
      ["bob", "user"],
      ["carol", "user"],
      ["dave", "user"],
      ["erin", "user"],
      ["frank", "user"],
      ["gina", "user"],
    ]);
    expect(accounts.every((account) => account.id === stableId(`github-account:${account.login}`))).toBe(true);
    expect(accounts.find((account) => account.login === "carol")?.name).toBe("Carol C.");

    expect(await rows(database, "select id, html_url, owner_account_id from github_repositories")).toEqual([
      { id: repository, html_url: "https://github.com/acme/app", owner_account_id: accountId("acme") },
    ]);
    expect(await rows(database, "select id from tracked_repositories")).toEqual([
      { id: stableId(`tracked-repository:local:${repository}`) },
    ]);
    expect(await rows(database, "select id, name, color, description from github_labels order by name")).toEqual([
      {
        id: stableId(`github-label:${repository}:bug`),
        name: "Bug",
        color: "a1b2c3",
        description: "Something is broken",
      },
      { id: stableId(`github-label:${repository}:odd`), name: "odd", color: null, description: null },
      { id: stableId(`github-label:${repository}:ui`), name: "ui", color: "ff00aa", description: null },
    ]);
    expect(
      await rows(database, "select count(*) as n from pull_request_labels where pull_request_id = $1", [pullRequestId]),
    ).toEqual([{ n: 3 }]);
    expect(await rows(database, "select id, account_id from pull_request_assignees")).toEqual([
      { id: stableId(`pull-request-assignee:${pullRequestId}:carol`), account_id: accountId("carol") },
    ]);
    expect(
      await rows(database, "select id, account_id, requested_at from pull_request_review_requests order by id"),
    ).toEqual(
      [
        {
          id: stableId(`review-request:${pullRequestId}:bob`),
          account_id: accountId("bob"),
          requested_at: snapshotTimes.requested,
        },
        { id: stableId(`review-request:${pullRequestId}:dave`), account_id: accountId("dave"), requested_at: null },
      ].sort((a, b) => (a.id < b.id ? -1 : 1)),
    );
    expect(
      await rows(database, "select id, name, app_slug, conclusion from pull_request_check_runs order by name"),
    ).toEqual([
      {
        id: stableId(`check-run:${pullRequestId}:CR_1`),
        name: "ci",
        app_slug: "github-actions",
        conclusion: "failure",
      },
      { id: stableId(`check-run:${pullRequestId}:SC_1`), name: "legacy-ci", app_slug: "", conclusion: null },
    ]);
    expect(await rows(database, "select id, github_node_id, decision, submitted_at from review_events")).toEqual([
      { id: "PRR_erin", github_node_id: "PRR_erin", decision: "approved", submitted_at: snapshotTimes.approved },
    ]);
    expect(
      await rows(
        database,
        "select id, diff_side, last_actor_login, last_activity_at, is_outdated from review_threads order by id",
      ),
    ).toEqual([
      {
        id: "PRRT_1",
        diff_side: "old",
        last_actor_login: "bob",
        last_activity_at: snapshotTimes.secondComment,
        is_outdated: 1,
      },
      {
        id: "PRRT_2",
        diff_side: null,
        last_actor_login: null,
        last_activity_at: snapshotTimes.updated,
        is_outdated: 0,
      },
    ]);
    expect(await rows(database, "select id, account_id from review_thread_participants order by id")).toEqual(
      ["alice", "bob"]
        .map((login) => ({ id: stableId(`thread-participant:PRRT_1:${login}`), account_id: accountId(login) }))
        .sort((a, b) => (a.id < b.id ? -1 : 1)),
    );
    expect(
      await rows(
        database,
        "select id, review_thread_id, body, file_path from review_comments order by created_at_github",
      ),
    ).toEqual([
      {
        id: stableId("review-comment:PRRC_1"),
        review_thread_id: "PRRT_1",
        body: "Moved it.",
        file_path: "src/panel.ts",
      },
      {
        id: stableId("review-comment:PRRC_2"),
        review_thread_id: "PRRT_1",
        body: "Why here?",
        file_path: "src/panel.ts",
      },
    ]);
    expect(await rows(database, "select id, github_node_id, author_account_id from issue_comments")).toEqual([
      { id: stableId("issue-comment:IC_1"), github_node_id: "IC_1", author_account_id: accountId("frank") },
    ]);
    expect(await rows(database, "select id, event_type from activity_events order by occurred_at, id")).toEqual([
      { id: `${pullRequestId}:commit:${headSha}`, event_type: "commit" },
      { id: `${pullRequestId}:review:PRR_erin`, event_type: "review" },
      { id: `${pullRequestId}:review-request:bob`, event_type: "review_request" },
      { id: `${pullRequestId}:review-request:dave`, event_type: "review_request" },
      { id: `${pullRequestId}:updated`, event_type: "pull_request" },
    ]);
    expect(await rows(database, "select id, board_id, pull_request_id, notes from board_items")).toEqual([
      {
        id: stableId(`board-item:default-board:${pullRequestId}`),
        board_id: "default-board",
        pull_request_id: pullRequestId,
        notes: null,
      },
    ]);
    expect(await rows(database, "select id, github_login, github_account_id, display_name from local_profile")).toEqual(
      [
        {
          id: "local",
          github_login: "viewer-me",
          github_account_id: accountId("viewer-me"),
          display_name: "viewer-me",
        },
      ],
    );
    expect(await rows(database, "select id, name, is_default from boards")).toEqual([
      { id: "default-board", name: "Default", is_default: 1 },
    ]);
  });

  it("reads back through the read model as the pull request GitHub showed", async () => {
    const database = await freshDatabase();
    await ingestSnapshot(database, richSnapshot(), options);
    const [read] = await loadPullRequests(database, { id: pullRequestId }, clock);
    expect(read).toMatchObject({
      id: pullRequestId,
      repository: "acme/app",
      title: "Add widgets",
      description: "Adds the widget panel.",
      authorId: "alice",
      state: "open",
      labels: [
        { name: "Bug", color: "a1b2c3", description: "Something is broken" },
        { name: "odd" },
        { name: "ui", color: "ff00aa" },
      ],
      assigneeIds: ["carol"],
      statusCheckRollup: { state: "failure", totalCount: 2 },
      requestedReviewerIds: expect.arrayContaining(["bob", "dave"]),
      reviewRequests: [{ reviewerId: "bob", requestedAt: snapshotTimes.requested }],
      reviews: [{ id: "PRR_erin", reviewerId: "erin", decision: "approved" }],
    });
    expect(read?.threads.map((thread) => [thread.id, thread.participantIds.sort()])).toEqual([
      ["PRRT_2", []],
      ["PRRT_1", ["alice", "bob"]],
    ]);
    expect(read?.activity.find((event) => event.type === "pull_request")).toMatchObject({
      url: "https://github.com/acme/app/pull/7",
      diffUrl: "https://github.com/acme/app/pull/7/files",
    });
  });

  it("stores a merged pull request as closed with a merge time, and it reads back as merged", async () => {
    const database = await freshDatabase();
    await ingestSnapshot(
      database,
      richSnapshot({ pullRequest: { state: "closed", merged: true, merged_at: null } }),
      options,
    );
    expect(await rows(database, "select state, merged_at from pull_requests")).toEqual([
      { state: "closed", merged_at: snapshotTimes.updated },
    ]);
    const [read] = await loadPullRequests(database, { id: pullRequestId }, clock);
    expect(read?.state).toBe("merged");
  });

  it("ignores the same snapshot again, and an older one, without writing", async () => {
    const database = await freshDatabase();
    await ingestSnapshot(database, richSnapshot(), options);
    const before = await dumpTables(database);
    const later = { viewerLogin: "someone-else", now: () => clock + 60_000 };
    await expect(ingestSnapshot(database, richSnapshot(), later)).resolves.toEqual({
      pullRequestId,
      isFreshEnough: false,
    });
    const older = richSnapshot({ pullRequest: { updated_at: snapshotTimes.created, title: "Old title" } });
    await expect(ingestSnapshot(database, older, later)).resolves.toEqual({ pullRequestId, isFreshEnough: false });
    expect(await dumpTables(database)).toEqual(before);
  });

  it("keeps private notes and the board item through every re-ingest", async () => {
    const database = await freshDatabase();
    await ingestSnapshot(database, richSnapshot(), options);
    await database.execute(
      "update board_items set notes = 'Ask about the cache', last_seen_at = '2024-04-10T00:00:00.000Z', archived_at = '2024-04-11T00:00:00.000Z'",
    );
    const versions = [
      richSnapshot({ pullRequest: { updated_at: "2024-04-03T00:00:00Z", title: "Renamed" } }),
      factlessSnapshot({ updated_at: "2024-04-04T00:00:00Z" }),
      richSnapshot({ pullRequest: { updated_at: "2024-04-05T00:00:00Z", state: "closed", merged: true } }),
    ];
    for (const version of versions) await ingestSnapshot(database, version, options);
    expect(await rows(database, "select id, notes, last_seen_at, archived_at from board_items")).toEqual([
      {
        id: stableId(`board-item:default-board:${pullRequestId}`),
        notes: "Ask about the cache",
        last_seen_at: "2024-04-10T00:00:00.000Z",
        archived_at: "2024-04-11T00:00:00.000Z",
      },
    ]);
  });

  it("replaces each set of child rows as a whole", async () => {
    const database = await freshDatabase();
    await ingestSnapshot(database, richSnapshot(), options);
    const next = richSnapshot({
      pullRequest: { updated_at: "2024-04-03T00:00:00Z", labels: [], assignees: [], requested_reviewers: [] },
      snapshot: { reviews: [], review_threads: [], issue_comments: [], commits: [], check_runs: [] },
    });
    await ingestSnapshot(database, next, options);
    for (const table of [
      "pull_request_labels",
      "pull_request_assignees",
      "pull_request_review_requests",
      "pull_request_check_runs",
      "review_events",
      "review_threads",
      "review_thread_participants",
      "review_comments",
      "issue_comments",
    ]) {
      expect(await rows(database, `select count(*) as n from ${table}`), table).toEqual([{ n: 0 }]);
    }
    expect(await rows(database, "select id from activity_events")).toEqual([{ id: `${pullRequestId}:updated` }]);
    // Labels and accounts themselves are never deleted.
    expect(await rows(database, "select count(*) as n from github_labels")).toEqual([{ n: 3 }]);
  });

  it("keeps an account's type when the owner later authors a pull request", async () => {
    const database = await freshDatabase();
    await ingestSnapshot(database, richSnapshot(), options);
    await ingestSnapshot(
      database,
      richSnapshot({ pullRequest: { number: 8, node_id: "PR_node_8", user: { login: "acme" } } }),
      options,
    );
    expect(await rows(database, "select account_type from github_accounts where login = 'acme'")).toEqual([
      { account_type: "organization" },
    ]);
  });

  it("keeps a stored name or avatar when a later source has none", async () => {
    const database = await freshDatabase();
    const bob = accountRow({
      login: "bob",
      accountType: "user",
      name: "Robert",
      avatarUrl: "https://a/b",
      time: nowText,
    });
    await database.execute(bob.query, bob.values);
    await ingestSnapshot(database, richSnapshot({ snapshot: { review_threads: [] } }), options);
    expect(await rows(database, "select name, avatar_url from github_accounts where login = 'bob'")).toEqual([
      { name: "Bob B.", avatar_url: "https://a/b" },
    ]);
  });

  it("fails with its own sentence when the upserted row cannot be read back", async () => {
    const database = await freshDatabase();
    // The pull request's upsert goes missing on its way to the database.
    const lost: Database = {
      execute: (query, values) => database.execute(query, values),
      select: (query, values) => database.select(query, values),
      batch: (statements) =>
        database.batch(statements.filter((s) => !s.query.startsWith("insert into pull_requests "))),
    };
    await expect(ingestSnapshot(lost, richSnapshot(), options)).rejects.toThrow(
      "Could not resolve stored pull request after upsert.",
    );
  });
});

describe("on the SQLite the host links", () => {
  it.skipIf(sqliteCliVersion() === undefined)(
    "every statement of an ingest, a re-ingest and a group runs",
    async () => {
      const folder = mkdtempSync(join(tmpdir(), "kestrova-ingest-"));
      try {
        const system = await runOpenSequence(createCliDatabase(join(folder, "lumbrel.sqlite")));
        const bundled = await freshDatabase();
        const renamed = richSnapshot({
          pullRequest: { updated_at: "2024-04-03T00:00:00Z", labels: [{ name: "BUG", color: "000000" }] },
        });
        const eighth = richSnapshot({ pullRequest: { id: 9002, node_id: "PR_node_8", number: 8 } });
        for (const database of [system, bundled]) {
          await ingestSnapshot(database, richSnapshot(), options);
          await ingestSnapshot(database, renamed, options);
          await ingestSnapshot(database, factlessSnapshot({ updated_at: "2024-04-04T00:00:00Z" }), options);
          await ingestSnapshots(
            database,
            [eighth, richSnapshot({ pullRequest: { updated_at: "2024-04-05T00:00:00Z" } })],
            options,
          );
        }
        expect(await dumpTables(system)).toEqual(await dumpTables(bundled));
      } finally {
        rmSync(folder, { recursive: true, force: true });
      }
    },
    60_000,
  );
});

describe("mended faults", () => {
  it("leaves the viewer's pending review out instead of storing it as submitted now", async () => {
    const database = await freshDatabase();
    await ingestSnapshot(database, richSnapshot(), options);
    expect(await rows(database, "select id from review_events")).toEqual([{ id: "PRR_erin" }]);
    expect(await rows(database, "select count(*) as n from activity_events where id like '%PRR_draft%'")).toEqual([
      { n: 0 },
    ]);
  });

  it("updates a label renamed only in letter case instead of failing", async () => {
    const database = await freshDatabase();
    await ingestSnapshot(database, richSnapshot(), options);
    const renamed = richSnapshot({
      pullRequest: {
        updated_at: "2024-04-03T00:00:00Z",
        labels: [{ name: "BUG", color: "000000", description: "Renamed" }],
      },
    });
    await expect(ingestSnapshot(database, renamed, options)).resolves.toMatchObject({ isFreshEnough: true });
    const labelId = stableId(`github-label:${repositoryId("acme/app")}:bug`);
    expect(
      await rows(database, "select id, name, color, description from github_labels where id = $1", [labelId]),
    ).toEqual([{ id: labelId, name: "BUG", color: "000000", description: "Renamed" }]);
    expect(await rows(database, "select label_id from pull_request_labels")).toEqual([{ label_id: labelId }]);
  });

  it("replaces the stale row of a repository deleted and recreated under the same name", async () => {
    const database = await freshDatabase();
    await ingestSnapshot(database, richSnapshot(), options);
    await database.execute("update board_items set notes = 'keep me'");
    const recreated = richSnapshot({
      pullRequest: {
        id: 77001,
        node_id: "PR_new_7",
        title: "A different change",
        created_at: "2024-04-20T00:00:00Z",
        updated_at: "2024-04-20T00:00:00Z",
      },
      snapshot: {
        reviews: [
          {
            id: 9,
            node_id: "PRR_new",
            state: "COMMENTED",
            submitted_at: "2024-04-20T01:00:00Z",
            user: { login: "zoe" },
          },
        ],
        review_threads: [],
      },
    });
    await expect(ingestSnapshot(database, recreated, options)).resolves.toEqual({ pullRequestId, isFreshEnough: true });
    // A second sync of the same answer is simply unchanged.
    await expect(ingestSnapshot(database, recreated, options)).resolves.toEqual({
      pullRequestId,
      isFreshEnough: false,
    });
    expect(await rows(database, "select id, github_node_id, title, github_updated_at from pull_requests")).toEqual([
      {
        id: pullRequestId,
        github_node_id: "PR_new_7",
        title: "A different change",
        github_updated_at: "2024-04-20T00:00:00Z",
      },
    ]);
    expect(await rows(database, "select id from review_events")).toEqual([{ id: "PRR_new" }]);
    expect(await rows(database, "select count(*) as n from review_threads")).toEqual([{ n: 0 }]);
    expect(await rows(database, "select notes from board_items")).toEqual([{ notes: "keep me" }]);
  });

  it("stores an Enterprise server's web addresses", async () => {
    const database = await freshDatabase();
    const snapshot = richSnapshot({
      pullRequest: { html_url: undefined },
      snapshot: {
        repository: {
          full_name: "acme/app",
          html_url: "https://ghe.corp.example:8443/acme/app",
          owner: { login: "acme" },
        },
      },
    });
    await ingestSnapshot(database, snapshot, options);
    expect(await rows(database, "select html_url from github_repositories")).toEqual([
      { html_url: "https://ghe.corp.example:8443/acme/app" },
    ]);
    expect(await rows(database, "select url from pull_requests")).toEqual([
      { url: "https://ghe.corp.example:8443/acme/app/pull/7" },
    ]);
  });

  describe("a snapshot without facts", () => {
    it("updates the pull request but keeps the stored facts and the stored version", async () => {
      const database = await freshDatabase();
      await ingestSnapshot(database, richSnapshot(), options);
      const factTables = [
        "review_events",
        "pull_request_check_runs",
        "pull_request_review_requests",
        "review_threads",
        "review_thread_participants",
        "review_comments",
        "issue_comments",
        "activity_events",
      ];
      const before = await dumpTables(database);
      const result = await ingestSnapshot(
        database,
        factlessSnapshot({ updated_at: "2024-04-03T00:00:00Z", title: "Retitled", additions: undefined }),
        options,
      );
      expect(result.isFreshEnough).toBe(true);
      const after = await dumpTables(database);
      for (const table of factTables) expect(after[table], table).toEqual(before[table]);
      expect(
        await rows(
          database,
          "select title, github_updated_at, review_decision, status_check_summary_json, additions from pull_requests",
        ),
      ).toEqual([
        {
          title: "Retitled",
          github_updated_at: snapshotTimes.updated,
          review_decision: "changes_requested",
          status_check_summary_json: '{"state":"failure","totalCount":2}',
          additions: 12,
        },
      ]);
    });

    it("stores a new pull request without a version, so it counts as unknown", async () => {
      const database = await freshDatabase();
      await ingestSnapshot(database, factlessSnapshot(), options);
      expect(await rows(database, "select id, github_updated_at from pull_requests")).toEqual([
        { id: pullRequestId, github_updated_at: null },
      ]);
      expect(await rows(database, "select count(*) as n from board_items")).toEqual([{ n: 1 }]);
    });
  });

  describe("an ingest stopped at any statement", () => {
    const previous = richSnapshot();
    const next = richSnapshot({
      pullRequest: {
        updated_at: "2024-04-05T00:00:00Z",
        title: "Add widgets, take two",
        labels: [
          { name: "BUG", color: "00ff00" },
          { name: "new", color: "111111" },
        ],
        assignees: [{ login: "henry" }],
      },
      snapshot: {
        reviews: [
          {
            id: 601,
            node_id: "PRR_ivan",
            state: "CHANGES_REQUESTED",
            submitted_at: "2024-04-04T00:00:00Z",
            user: { login: "ivan" },
          },
        ],
        review_threads: [{ id: "PRRT_9", is_resolved: false, is_outdated: false, path: "x.ts", line: 1, comments: [] }],
      },
    });

    async function referenceDump(start: FullPullRequestSnapshot | undefined) {
      const database = await freshDatabase();
      if (start) await ingestSnapshot(database, start, options);
      await ingestSnapshot(database, next, options);
      return dumpTables(database);
    }

    async function countStatements(start: FullPullRequestSnapshot | undefined) {
      const database = await freshDatabase();
      if (start) await ingestSnapshot(database, start, options);
      const counted = faultyDatabase(database);
      await ingestSnapshot(counted, next, options);
      return counted.calls.length;
    }

    it.each([
      ["a new pull request", undefined],
      ["a stored older version", previous],
    ])("for %s leaves it to be fetched and fully rewritten by the next sync", async (_name, start) => {
      const expected = await referenceDump(start);
      const statements = await countStatements(start);
      expect(statements).toBeGreaterThan(30);
      for (let failing = 1; failing <= statements; failing += 1) {
        const database = await freshDatabase();
        if (start) await ingestSnapshot(database, start, options);
        const faulty = faultyDatabase(database);
        faulty.failAt(failing);
        await expect(ingestSnapshot(faulty, next, options), `statement ${failing}`).rejects.toBeDefined();

        // What the sync reads as known versions still says "older than GitHub's".
        const [stored] = await rows<{ github_updated_at: string | null; raw_payload_json: string }>(
          database,
          "select github_updated_at, raw_payload_json from pull_requests where id = $1",
          [pullRequestId],
        );
        if (stored) {
          expect(stored.github_updated_at, `statement ${failing}`).toBe(start ? snapshotTimes.updated : null);
          expect(stored.raw_payload_json).not.toBe(JSON.stringify(next));
        }
        await expect(ingestSnapshot(database, next, options)).resolves.toMatchObject({ isFreshEnough: true });
        expect(await dumpTables(database), `statement ${failing}`).toEqual(expected);
      }
    });
  });
});

describe("a group of snapshots", () => {
  /** Snapshots of distinct pull requests as the listing builds them, with reviews, threads and comments. */
  async function listedSnapshots(count: number): Promise<FullPullRequestSnapshot[]> {
    const fake = createFakeGithub();
    for (let index = 0; index < count; index += 1) {
      fake.addPullRequest("acme/app", {
        requestedReviewers: ["bob"],
        labels: [{ name: "hot", color: "ff0000", description: null }],
        reviews: [fakeReview({ author: "carol", submittedAt: fakeTime(index + 2) })],
        comments: [fakeIssueComment({ author: "dave" })],
        threads: [fakeThread({ comments: [{ author: "carol" }, { author: "erin" }] })],
        updatedAt: fakeTime(100 + index),
      });
    }
    const source = createPullRequestSource({
      token: fake.token,
      repositories: ["acme/app"],
      transport: fake.transport(),
    });
    const listed = await source.listPullRequests({});
    return listed.filter((snapshot): snapshot is FullPullRequestSnapshot => !isUnchangedEntry(snapshot));
  }

  /** The same pull request as GitHub showed it earlier, under another title. */
  function earlierVersion(snapshot: FullPullRequestSnapshot): FullPullRequestSnapshot {
    return {
      ...snapshot,
      pull_request: { ...snapshot.pull_request, title: "Before", updated_at: fakeTime(1) },
      reviews: [],
    };
  }

  /** Counts the reads and batches that reach the database. */
  function countingCalls(database: Database) {
    const counts = { selects: 0, batches: 0 };
    const counted: Database = {
      execute: (query, values) => database.execute(query, values),
      select: (query, values) => {
        counts.selects += 1;
        return database.select(query, values);
      },
      batch: (statements) => {
        counts.batches += 1;
        return database.batch(statements);
      },
    };
    return { counted, counts };
  }

  it("is stored with one read and one batch, as the same snapshots one by one would be", async () => {
    const snapshots = await listedSnapshots(ingestGroupLimits.pullRequests + 5);
    const stored = earlierVersion(snapshots[3] as FullPullRequestSnapshot);
    const oneByOne = await freshDatabase();
    await ingestSnapshot(oneByOne, stored, options);
    for (const snapshot of snapshots) await ingestSnapshot(oneByOne, snapshot, options);

    const grouped = await freshDatabase();
    await ingestSnapshot(grouped, stored, options);
    const { counted, counts } = countingCalls(grouped);
    const groups: number[] = [];
    const results = await ingestSnapshots(counted, snapshots, {
      ...options,
      onStored: (stored) => groups.push(stored.length),
    });
    expect(groups).toEqual([ingestGroupLimits.pullRequests, 5]);
    expect(counts).toEqual({ selects: 2, batches: 2 });
    expect(results.every((result) => result.isFreshEnough)).toBe(true);
    expect(results.map((result) => result.pullRequestId)).toEqual(
      snapshots.map((snapshot) => makePullRequestId("acme/app", snapshot.pull_request.number)),
    );
    expect(await dumpTables(grouped)).toEqual(await dumpTables(oneByOne));
  });

  it.each([
    ["the same snapshot twice", (a: FullPullRequestSnapshot) => [a, a], [true, false]],
    ["an older version after a newer one", (a: FullPullRequestSnapshot) => [a, earlierVersion(a)], [true, false]],
    ["a newer version after an older one", (a: FullPullRequestSnapshot) => [earlierVersion(a), a], [true, true]],
  ])("with %s reads what the first wrote, as one by one", async (_name, listOf, fresh) => {
    const [snapshot] = await listedSnapshots(1);
    const list = listOf(snapshot as FullPullRequestSnapshot);
    const oneByOne = await freshDatabase();
    for (const item of list) await ingestSnapshot(oneByOne, item, options);
    const grouped = await freshDatabase();
    const results = await ingestSnapshots(grouped, list, options);
    expect(results.map((result) => result.isFreshEnough)).toEqual(fresh);
    expect(await dumpTables(grouped)).toEqual(await dumpTables(oneByOne));
  });

  it("reads and plans each group while the batch before is stored, and sends no batch after a failed one", async () => {
    const limit = ingestGroupLimits.pullRequests;
    const snapshots = await listedSnapshots(limit * 3 + 2);
    const calls: string[] = [];
    const run = async (failing: number | undefined) => {
      const database = await freshDatabase();
      calls.length = 0;
      let batches = 0;
      // As the host: statements run in the order sent, the answer comes later.
      const slow: Database = {
        execute: (query, values) => database.execute(query, values),
        select: (query, values) => {
          calls.push("read");
          return database.select(query, values);
        },
        batch: (statements) => {
          const n = (batches += 1);
          calls.push(`batch ${n}`);
          const done = n === failing ? undefined : database.batch(statements);
          return new Promise((resolve, reject) =>
            setTimeout(() => {
              calls.push(`stored ${n}`);
              if (done) done.then(resolve, reject);
              else reject(injectedFailureText);
            }, 5),
          );
        },
      };
      const outcome = await ingestSnapshots(slow, snapshots, options).then(
        (results) => results.length,
        (error: unknown) => error,
      );
      const numbers = (
        await rows<{ number: number }>(database, "select number from pull_requests order by number")
      ).map((row) => row.number);
      return { outcome, numbers };
    };
    const all = snapshots.map((snapshot) => snapshot.pull_request.number);

    expect(await run(undefined)).toEqual({ outcome: all.length, numbers: all });
    expect(calls).toEqual([
      ...["read", "batch 1", "read", "stored 1", "batch 2", "read", "stored 2", "batch 3", "read", "stored 3"],
      ...["batch 4", "stored 4"],
    ]);

    // The second group's batch fails: the first stays stored, nothing after it is sent.
    expect(await run(2)).toEqual({ outcome: injectedFailureText, numbers: all.slice(0, limit) });
    expect(calls).toEqual(["read", "batch 1", "read", "stored 1", "batch 2", "read", "stored 2"]);
  });

  describe("stopped at a statement", () => {
    let statements = 0;
    const failures = [
      ["the first statement", () => 1],
      ["a middle statement", () => Math.floor(statements / 2)],
      ["the last statement", () => statements],
    ] as const;

    it.each(failures)(
      "at %s: every pull request of the group stays as it was, and the next ingest stores them all",
      async (_name, position) => {
        const snapshots = await listedSnapshots(3);
        const stored = earlierVersion(snapshots[1] as FullPullRequestSnapshot);
        const start = async () => {
          const database = await freshDatabase();
          await ingestSnapshot(database, stored, options);
          return database;
        };
        const reference = await start();
        const counter = faultyDatabase(reference);
        await ingestSnapshots(counter, snapshots, options);
        // The first call is the group's one read; the rest are the batch's statements.
        expect(counter.calls[0]?.kind).toBe("select");
        statements = counter.calls.length - 1;
        expect(statements).toBeGreaterThan(60);
        const expected = await dumpTables(reference);

        const database = await start();
        const before = await dumpTables(database);
        const faulty = faultyDatabase(database);
        faulty.failAt(1 + position());
        await expect(ingestSnapshots(faulty, snapshots, options)).rejects.toBe(injectedFailureText);
        expect(await dumpTables(database)).toEqual(before);

        const results = await ingestSnapshots(database, snapshots, options);
        expect(results.map((result) => result.isFreshEnough)).toEqual([true, true, true]);
        expect(await dumpTables(database)).toEqual(expected);
      },
    );
  });
});

describe("through the fake GitHub", () => {
  /** One sync as the engine runs it: stored versions in, changed snapshots ingested. */
  async function syncOnce(
    database: Database,
    fake: FakeGithub,
    repositories: string[],
    searchQuery?: string,
    apiBaseUrl?: string,
  ) {
    const known = await rows<{ full_name: string; number: number; github_updated_at: string | null }>(
      database,
      "select r.full_name, p.number, p.github_updated_at from pull_requests p join github_repositories r on r.id = p.repository_id",
    );
    const knownPullRequestVersions = Object.fromEntries(
      known
        .filter((row) => row.github_updated_at)
        .map((row) => [`${row.full_name}#${row.number}`, row.github_updated_at as string]),
    );
    const source = createPullRequestSource({
      token: fake.token,
      repositories,
      apiBaseUrl,
      transport: fake.transport(),
      now: () => Date.UTC(2024, 0, 10),
    });
    const listed = await source.listPullRequests({ searchQuery, knownPullRequestVersions });
    let written = 0;
    for (const snapshot of listed) {
      if (snapshot.unchanged) continue;
      if ((await ingestSnapshot(database, snapshot, options)).isFreshEnough) written += 1;
    }
    return { listed: listed.length, written };
  }

  it("refetches a pull request whose facts failed, and keeps its stored facts meanwhile", async () => {
    const database = await freshDatabase();
    const fake = createFakeGithub();
    const pull = fake.addPullRequest("acme/app", {
      reviews: [fakeReview({ author: "bob", state: "APPROVED", submittedAt: fakeTime(30) })],
      threads: [fakeThread({ comments: [{ author: "bob" }] })],
      updatedAt: fakeTime(40),
    });
    expect(await syncOnce(database, fake, ["acme/app"])).toEqual({ listed: 1, written: 1 });

    pull.updatedAt = fakeTime(50);
    pull.title = "Retitled on GitHub";
    fake.inject({ path: "/graphql" }, { kind: "status", status: 503 }, 4);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    expect(await syncOnce(database, fake, ["acme/app"])).toEqual({ listed: 1, written: 1 });
    expect(warn).toHaveBeenCalledWith(expect.stringContaining("acme/app#1"), expect.any(String));
    expect(await rows(database, "select title, github_updated_at from pull_requests")).toEqual([
      { title: "Retitled on GitHub", github_updated_at: fakeTime(40) },
    ]);
    expect(await rows(database, "select count(*) as n from review_events")).toEqual([{ n: 1 }]);
    expect(await rows(database, "select count(*) as n from review_threads")).toEqual([{ n: 1 }]);

    // GitHub answers again: the pull request is not taken for unchanged.
    pull.reviews.push(fakeReview({ author: "carol", state: "CHANGES_REQUESTED", submittedAt: fakeTime(45) }));
    expect(await syncOnce(database, fake, ["acme/app"])).toEqual({ listed: 1, written: 1 });
    expect(await rows(database, "select github_updated_at from pull_requests")).toEqual([
      { github_updated_at: fakeTime(50) },
    ]);
    expect(await rows(database, "select count(*) as n from review_events")).toEqual([{ n: 2 }]);
    expect(await syncOnce(database, fake, ["acme/app"])).toEqual({ listed: 1, written: 0 });
  });

  it("writes search results of an Enterprise server with its web host, and nothing on a second sync", async () => {
    const database = await freshDatabase();
    const fake = createFakeGithub({ flavour: "enterprise", viewerLogin: "viewer-me" });
    for (let index = 0; index < 10; index += 1) fake.addPullRequest("acme/app", { requestedReviewers: ["viewer-me"] });
    const server = "https://ghe.corp.example";
    const first = await syncOnce(database, fake, ["acme/app"], "is:open review-requested:@me", `${server}/api/v3`);
    expect(first).toEqual({ listed: 10, written: 10 });
    expect(await rows(database, "select html_url from github_repositories")).toEqual([
      { html_url: `${server}/acme/app` },
    ]);
    expect(await rows(database, "select distinct substr(url, 1, 25) as host from pull_requests")).toEqual([
      { host: `${server}/` },
    ]);
    const graphqlBefore = fake.requestsTo({ path: "/graphql" }).length;
    expect(await syncOnce(database, fake, ["acme/app"], "is:open review-requested:@me", `${server}/api/v3`)).toEqual({
      listed: 10,
      written: 0,
    });
    expect(fake.requestsTo({ path: "/graphql" }).length).toBe(graphqlBefore);
  });
});

describe("actors", () => {
  it("lists each person once, the extra ids first, with stored names and avatars", async () => {
    const database = await freshDatabase();
    await ingestSnapshot(database, richSnapshot(), options);
    const pullRequests = await loadPullRequests(database, { id: pullRequestId }, clock);
    const profiles = await loadAccountProfiles(database);
    const actors = collectActors(pullRequests, ["viewer-me", "alice"], profiles);
    expect(actors.map((actor) => actor.id)).toEqual(["viewer-me", "alice", "carol", "bob", "dave", "erin", "gina"]);
    expect(actors.find((actor) => actor.id === "carol")).toEqual({
      id: "carol",
      login: "carol",
      name: "Carol C.",
      avatarUrl: "https://avatars.example/carol",
    });
    expect(actors[0]).toEqual({ id: "viewer-me", login: "viewer-me" });
  });

  it("appends the viewer when missing and finds it otherwise", () => {
    const actors = [{ id: "alice", login: "alice" }];
    expect(ensureViewerActor(actors, "alice")).toBe(actors[0]);
    expect(ensureViewerActor(actors, "me")).toEqual({ id: "me", login: "me" });
    expect(actors.map((actor) => actor.id)).toEqual(["alice", "me"]);
  });
});
