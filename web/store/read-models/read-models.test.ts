import { afterAll, afterEach, describe, expect, it } from "vitest";
import { parseIsoTime, toIsoTime } from "../../turn/time";
import type { Database } from "../database";
import { defaultBoardId, stableId } from "../ids";
import { ingestSnapshot } from "../ingest";
import { createNotesOperations, notesBusyMessage } from "../notes";
import BetterSqlite3 from "better-sqlite3";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pullRequestSnapshot, type SnapshotInput } from "../testing/read-models-fixtures";
import {
  buildPullRequest,
  descriptionFromPayload,
  loadPullRequestChildren,
  loadPullRequests,
  parseStatusCheckSummary,
} from "./assemble";
import { createReadModelOperations, unknownSyncFailureMessage } from "./operations";
import { selectActivityEventsOf, selectPullRequestRows, selectReviewEventsOf } from "./queries";
import { boardFilterFingerprint, type ReadModelEnvironment } from "./scope";
import { putSetting, readGithubSettings, writeGithubSettings, type GithubSettings } from "../settings/store";
import { syncFailureKey } from "../settings/sync-failure";
import { runOpenSequence } from "../open";
import { cleanupTestDrivers, testDrivers } from "../testing/drivers";
import { openTestDatabase, type NodeDatabase } from "../testing/node-database";

const nowIso = "2024-05-10T12:00:00.000Z";
const nowMs = parseIsoTime(nowIso)!;
const day = 86_400_000;
const ago = (ms: number) => toIsoTime(nowMs - ms);
const viewer = "mona";

const open: NodeDatabase[] = [];
afterEach(() => {
  for (const database of open.splice(0)) database.close();
});

const defaultSettings: GithubSettings = {
  repositories: ["octo/app"],
  viewerLogin: viewer,
  tokenConfigured: true,
  tokenStorage: "stronghold",
};

/** A fresh store with GitHub settings (none when null), the real settings reader and a fixed clock. */
async function createStore(settings: GithubSettings | null = defaultSettings) {
  const database = await openTestDatabase();
  open.push(database);
  if (settings) await writeGithubSettings(database, settings);
  const environment: ReadModelEnvironment = {
    database: async () => database,
    readGithubSettings,
    now: () => nowMs,
  };
  const ingest = async (input: SnapshotInput, viewerLogin: string | undefined = viewer) =>
    (await ingestSnapshot(database, pullRequestSnapshot(input), { viewerLogin, now: () => nowMs })).pullRequestId;
  return {
    database,
    ingest,
    readModels: createReadModelOperations(environment),
    notes: createNotesOperations(environment),
    /** Writes the memberships a filtered sync would have written under the current settings. */
    async matchFilter(filter: string, ids: string[]) {
      const fingerprint = boardFilterFingerprint(await readGithubSettings(database), filter);
      for (const [position, id] of ids.entries()) {
        await database.execute(
          `insert into board_filter_memberships
  (id, board_id, fingerprint, github_search_query, pull_request_id, sort_order, matched_at, created_at, updated_at)
values ($1, $2, $3, $4, $5, $6, $7, $7, $7)`,
          [
            stableId(`board-filter-membership:${fingerprint}:${id}`),
            defaultBoardId,
            fingerprint,
            filter.trim(),
            id,
            position,
            nowIso,
          ],
        );
      }
    },
    async setBoardItem(id: string, column: "archived_at" | "last_seen_at", value: string | null) {
      await database.execute(`update board_items set ${column} = $1 where pull_request_id = $2`, [value, id]);
    },
  };
}

const ids = (items: { pullRequest: { id: string } }[]) => items.map((item) => item.pullRequest.id);

describe("getDesktopReviewerInbox without a filter", () => {
  it("lists open pull requests and those updated in the last 14 days, of the configured repositories only", async () => {
    // Stored as GitHub spells it; configured in other letter case.
    const store = await createStore({ ...defaultSettings, repositories: ["Octo/App"] });
    const openOld = await store.ingest({ number: 1, updatedAt: ago(365 * day) });
    const merged13 = await store.ingest({ number: 2, state: "closed", merged: true, updatedAt: ago(13 * day) });
    await store.ingest({ number: 3, state: "closed", merged: true, updatedAt: ago(15 * day) });
    const closedAtEdge = await store.ingest({ number: 4, state: "closed", updatedAt: ago(14 * day) });
    const openNew = await store.ingest({ number: 5, updatedAt: ago(day) });
    // A repository removed from the settings: its pull requests must leave the board.
    await store.ingest({ repository: "octo/legacy", number: 6, updatedAt: ago(day) });

    const inbox = await store.readModels.getDesktopReviewerInbox();
    // Stale ranks before watching.
    expect(ids(inbox.items)).toEqual([openOld, openNew]);
    expect(inbox.items.map((item) => item.workflowState)).toEqual(["stale", "watching"]);
    expect(ids(inbox.inactiveItems)).toEqual([merged13, closedAtEdge]);
    expect(inbox.inactiveItems[0]!.pullRequest.state).toBe("merged");
    expect(await store.readModels.getDesktopReviewerInbox({ githubSearchQuery: "   " })).toEqual(inbox);
  });

  it("lists nothing while no repository is configured", async () => {
    const store = await createStore(null);
    await store.ingest({ number: 1, updatedAt: ago(day) });
    const inbox = await store.readModels.getDesktopReviewerInbox();
    expect(inbox.items).toEqual([]);
    expect(inbox.viewer).toEqual({ id: "mona", login: "mona" });
  });

  it("reads at most the 250 most recently updated pull requests, with a filter too", async () => {
    const store = await createStore();
    const all: string[] = [];
    for (let number = 1; number <= 251; number += 1) {
      all.push(await store.ingest({ number, updatedAt: ago(number * 60_000) }));
    }
    const expected = all.slice(0, 250);
    expect(ids((await store.readModels.getDesktopReviewerInbox()).items)).toEqual(expected);

    await store.matchFilter("is:open", [...all].reverse());
    const filtered = await store.readModels.getDesktopReviewerInbox({ githubSearchQuery: " is:open " });
    expect(ids(filtered.items)).toEqual(expected);
  });

  // Closed and merged pull requests updated after every open one fill only what
  // the open ones leave of the 250, and the inbox says when the read was cut.
  it.each([
    { name: "more open than the limit", open: 251, closed: 3, listedOpen: 250, listedClosed: 0, limited: true },
    {
      name: "closed ones beyond what open ones leave",
      open: 240,
      closed: 20,
      listedOpen: 240,
      listedClosed: 10,
      limited: true,
    },
    { name: "everything fits", open: 240, closed: 10, listedOpen: 240, listedClosed: 10, limited: false },
  ])("reads the open pull requests first: $name", async ({ open, closed, listedOpen, listedClosed, limited }) => {
    const store = await createStore();
    const openIds: string[] = [];
    const closedIds: string[] = [];
    for (let number = 1; number <= closed; number += 1) {
      closedIds.push(
        await store.ingest({ number, state: "closed", merged: number % 2 === 0, updatedAt: ago(number * 1000) }),
      );
    }
    for (let number = 1; number <= open; number += 1) {
      openIds.push(await store.ingest({ number: 1000 + number, updatedAt: ago(day + number * 60_000) }));
    }
    const check = (inbox: Awaited<ReturnType<typeof store.readModels.getDesktopReviewerInbox>>) => {
      expect(ids(inbox.items)).toEqual(openIds.slice(0, listedOpen));
      expect(ids(inbox.inactiveItems)).toEqual(closedIds.slice(0, listedClosed));
      expect(inbox.limited).toBe(limited ? true : undefined);
    };
    check(await store.readModels.getDesktopReviewerInbox());
    await store.matchFilter("is:pr", [...closedIds, ...openIds]);
    check(await store.readModels.getDesktopReviewerInbox({ githubSearchQuery: "is:pr" }));
  });

  it("passes the last-seen time of each board item to the classification", async () => {
    const store = await createStore();
    const id = await store.ingest({
      number: 1,
      updatedAt: ago(day),
      commits: [{ sha: "c1", committedAt: ago(2 * day) }],
    });
    await store.setBoardItem(id, "last_seen_at", ago(3 * day));
    const [item] = (await store.readModels.getDesktopReviewerInbox()).items;
    expect(item!.lastSeenAt).toBe(ago(3 * day));
    expect(item!.unseenActivityCount).toBe(2);
  });
});

describe("getDesktopReviewerInbox with a filter", () => {
  it("lists exactly the filter's members under the current settings", async () => {
    const store = await createStore();
    const a = await store.ingest({ number: 1, updatedAt: ago(2 * day) });
    const b = await store.ingest({ number: 2, updatedAt: ago(day) });
    const outside = await store.ingest({ repository: "octo/other", number: 3, updatedAt: ago(day) });
    await store.ingest({ number: 4, updatedAt: ago(day) });
    await store.matchFilter("review-requested:@me", [a, outside, b]);

    const inbox = await store.readModels.getDesktopReviewerInbox({ githubSearchQuery: "review-requested:@me" });
    // Inbox order: later update first, equal times in the read order.
    expect(ids(inbox.items)).toEqual([b, outside, a]);
    expect((await store.readModels.getDesktopReviewerInbox({ githubSearchQuery: "is:draft" })).items).toEqual([]);

    // New settings make a new fingerprint: the old memberships are no longer found.
    await writeGithubSettings(store.database, { ...defaultSettings, viewerLogin: "someone-else" });
    expect(
      (await store.readModels.getDesktopReviewerInbox({ githubSearchQuery: "review-requested:@me" })).items,
    ).toEqual([]);
  });
});

describe("the viewer", () => {
  it("is the configured login when the token's, else the login of the last sync, else viewer, and always among the actors", async () => {
    const configured = await createStore();
    await configured.ingest({ number: 1, updatedAt: ago(day), author: "octo" }, viewer.toUpperCase());
    const first = await configured.readModels.getDesktopReviewerInbox();
    expect(first.viewer).toEqual({ id: viewer, login: viewer });
    expect(first.actors[0]).toEqual(first.viewer);

    // A typed name that is not the token's login counts only once the user keeps it.
    const mistyped = await createStore();
    await mistyped.ingest({ number: 1, updatedAt: ago(day), author: "octo" }, "synced-login");
    expect((await mistyped.readModels.getDesktopReviewerInbox()).viewer.id).toBe("synced-login");
    const kept = await createStore({ ...defaultSettings, viewerLoginConfirmed: true });
    await kept.ingest({ number: 1, updatedAt: ago(day), author: "octo" }, "synced-login");
    expect((await kept.readModels.getDesktopReviewerInbox()).viewer.id).toBe(viewer);

    const synced = await createStore({ ...defaultSettings, viewerLogin: undefined });
    await synced.ingest({ number: 1, updatedAt: ago(day) }, "synced-login");
    expect((await synced.readModels.getDesktopReviewerInbox()).viewer.id).toBe("synced-login");

    const fresh = await createStore(null);
    const inbox = await fresh.readModels.getDesktopReviewerInbox();
    expect(inbox.viewer).toEqual({ id: "viewer", login: "viewer" });
    expect(inbox.actors).toEqual([inbox.viewer]);
  });
});

const hoursAgo = (hours: number) => ago(hours * 3_600_000);

describe("assembled pull requests", () => {
  const t = hoursAgo;
  const rich: SnapshotInput = {
    number: 7,
    title: "Fix the parser",
    body: "Parser fix",
    author: "octo",
    createdAt: t(100),
    updatedAt: t(1),
    headSha: "bbb",
    additions: 10,
    deletions: 5,
    changedFiles: 2,
    rollup: { state: "success", total_count: 3 },
    labels: [{ name: "ui", color: "00ff00" }, { name: "Bug", color: "ff0000", description: "Broken" }, { name: "api" }],
    assignees: ["zed", "Amy", "bob"],
    requestedReviewers: [viewer, "carol"],
    reviewRequests: [{ reviewer_login: "MONA", requested_at: t(50) }],
    reviews: [
      { login: "carol", state: "APPROVED", submittedAt: t(40), commitId: "aaa" },
      { login: viewer, state: "CHANGES_REQUESTED", submittedAt: t(30), commitId: "aaa", body: "Please fix" },
    ],
    threads: [
      {
        id: "thread-old",
        is_resolved: true,
        is_outdated: false,
        path: "src/a.ts",
        line: 3,
        comments: [
          { id: "rc1", author: { login: "carol" }, body: "Nit", path: "src/a.ts", line: 3, created_at: t(45) },
        ],
      },
      {
        id: "thread-new",
        is_resolved: false,
        is_outdated: true,
        path: "src/b.ts",
        line: 12,
        start_line: 10,
        diff_side: "LEFT",
        comments: [
          { id: "rc2", author: { login: viewer }, body: "Why?", created_at: t(35) },
          { id: "rc3", author: { login: "octo" }, body: "Because", created_at: t(20) },
        ],
      },
    ],
    issueComments: [{ id: "ic1", login: "octo", body: "Ready", createdAt: t(10) }],
    commits: [{ sha: "bbb1234567", committedAt: t(25), headline: "Address review" }],
  };

  it("reads every member from its rows, in the stated orders", async () => {
    const store = await createStore();
    const id = await store.ingest(rich);
    const { item, viewer: you, actors } = await store.readModels.getDesktopPullRequest(id);
    const pr = item.pullRequest;
    expect(Object.keys(pr)).toEqual([
      "id",
      "repository",
      "number",
      "title",
      "description",
      "url",
      "authorId",
      "state",
      "isDraft",
      "createdAt",
      "updatedAt",
      "latestCommitSha",
      "labels",
      "assigneeIds",
      "additions",
      "deletions",
      "changedFiles",
      "statusCheckRollup",
      "requestedReviewerIds",
      "reviewRequests",
      "comments",
      "reviews",
      "threads",
      "activity",
    ]);
    expect(pr).toMatchObject({
      id: "github:octo~app:7",
      repository: "octo/app",
      number: 7,
      title: "Fix the parser",
      description: "Parser fix",
      url: "https://github.com/octo/app/pull/7",
      authorId: "octo",
      state: "open",
      isDraft: false,
      createdAt: t(100),
      updatedAt: t(1),
      latestCommitSha: "bbb",
      labels: [
        { name: "api" },
        { name: "Bug", color: "ff0000", description: "Broken" },
        { name: "ui", color: "00ff00" },
      ],
      assigneeIds: ["Amy", "bob", "zed"],
      additions: 10,
      deletions: 5,
      changedFiles: 2,
      statusCheckRollup: { state: "success", totalCount: 3 },
      requestedReviewerIds: [viewer, "carol"],
      reviewRequests: [{ reviewerId: viewer, requestedAt: t(50) }],
    });
    expect(pr.comments).toEqual([
      { id: stableId("issue-comment:ic1"), authorId: "octo", createdAt: t(10) },
      { id: stableId("review-comment:rc1"), authorId: "carol", createdAt: t(45) },
      { id: stableId("review-comment:rc2"), authorId: viewer, createdAt: t(35) },
      { id: stableId("review-comment:rc3"), authorId: "octo", createdAt: t(20) },
    ]);
    expect(pr.reviews.map((review) => [review.reviewerId, review.decision, review.commitSha, review.body])).toEqual([
      [viewer, "changes_requested", "aaa", "Please fix"],
      ["carol", "approved", "aaa", undefined],
    ]);
    expect(pr.reviews[1]).not.toHaveProperty("body");
    expect(pr.threads).toEqual([
      {
        id: "thread-new",
        isResolved: false,
        isOutdated: true,
        participantIds: expect.arrayContaining([viewer, "octo"]),
        lastActorId: "octo",
        filePath: "src/b.ts",
        line: 12,
        startLine: 10,
        side: "old",
        lastActivityAt: t(20),
      },
      {
        id: "thread-old",
        isResolved: true,
        isOutdated: false,
        participantIds: ["carol"],
        lastActorId: "carol",
        filePath: "src/a.ts",
        line: 3,
        lastActivityAt: t(45),
      },
    ]);
    expect(pr.activity.map((event) => event.type)).toEqual([
      "review",
      "review",
      "commit",
      "pull_request",
      "review_request",
      "review_request",
    ]);
    expect(pr.activity[3]).toMatchObject({ url: pr.url, diffUrl: `${pr.url}/files`, actorId: "octo" });

    // Changes requested on aaa, and the head moved to bbb with a commit after the review.
    expect(item.workflowState).toBe("updated_since_review");
    expect(you).toEqual({ id: viewer, login: viewer, avatarUrl: `https://avatars.example/${viewer}` });
    expect(actors.find((actor) => actor.id === "carol")).toEqual({
      id: "carol",
      login: "carol",
      avatarUrl: "https://avatars.example/carol",
    });
  });

  it("reads a list of pull requests as it reads each of them alone, without the bodies and links the board never shows", async () => {
    const store = await createStore();
    const listed: string[] = [];
    for (const number of [7, 8, 9]) {
      listed.push(
        await store.ingest({
          ...rich,
          number,
          updatedAt: t(number),
          threads: rich.threads!.map((thread) => ({
            ...thread,
            id: `${thread.id}-${number}`,
            comments: thread.comments.map((comment) => ({ ...comment, id: `${comment.id}-${number}` })),
          })),
          issueComments: [{ id: `ic-${number}`, login: `commenter${number}`, body: "Hi", createdAt: t(number + 1) }],
          assignees: [`assignee${number}`],
        }),
      );
    }
    const together = await loadPullRequests(store.database, { ids: listed }, nowMs);
    const alone = [];
    for (const id of listed) alone.push(...(await loadPullRequests(store.database, { id }, nowMs)));
    // One pull request is read whole: the detail and the AI features take its review and event texts.
    expect(alone.some((pr) => pr.reviews.some((review) => review.body !== undefined))).toBe(true);
    expect(alone.some((pr) => pr.activity.some((event) => event.body !== undefined || event.url !== undefined))).toBe(
      true,
    );
    const asListed = alone.map((pr) => ({
      ...pr,
      reviews: pr.reviews.map(({ body: _body, ...review }) => review),
      activity: pr.activity.map(({ body: _body, url: _url, diffUrl: _diffUrl, ...event }) => event),
    }));
    expect(together).toEqual(asListed);
    expect(together.map((pr) => pr.assigneeIds)).toEqual([["assignee7"], ["assignee8"], ["assignee9"]]);
    expect(together.map((pr) => pr.threads.map((thread) => thread.participantIds.length))).toEqual([
      [2, 1],
      [2, 1],
      [2, 1],
    ]);
    // The child selects that the AI features use read the same rows.
    expect((await selectActivityEventsOf(store.database, [listed[1]!])).map((row) => row.id)).toEqual(
      together[1]!.activity.map((event) => event.id),
    );
    expect((await selectReviewEventsOf(store.database, [listed[2]!])).map((row) => row.id)).toEqual(
      together[2]!.reviews.map((review) => review.id),
    );
  });

  // The record is built from two forms of the same child lists: the rows the
  // AI features read, and the one JSON select of the detail and the board.
  it("builds the same record from the row reads as from the one JSON read", async () => {
    const store = await createStore();
    const listed = [await store.ingest(rich), await store.ingest({ ...rich, number: 8, threads: [], reviews: [] })];
    const rows = await selectPullRequestRows(store.database, { ids: listed });
    const children = await loadPullRequestChildren(store.database, listed);
    for (const row of rows) {
      const [alone] = await loadPullRequests(store.database, { id: row.id }, nowMs);
      expect(buildPullRequest(row, children.get(row.id)!, nowMs)).toStrictEqual(alone);
    }
    expect(rows.map((row) => row.id).sort()).toEqual([...listed].sort());
  });

  it("reads the comments of a board list in the order of the whole-comment reads, ties in stored order", async () => {
    const store = await createStore();
    const same = t(30);
    const listed = [
      await store.ingest({
        ...rich,
        threads: [
          {
            id: "thread-tie",
            is_resolved: false,
            is_outdated: false,
            path: "src/a.ts",
            line: 1,
            comments: ["rc-b", "rc-a", "rc-c"].map((id) => ({
              id,
              author: { login: "carol" },
              body: id,
              created_at: same,
            })),
          },
        ],
        issueComments: ["ic-b", "ic-a"].map((id) => ({ id, login: "octo", body: id, createdAt: same })),
      }),
      await store.ingest({ ...rich, number: 8, threads: [], issueComments: [] }),
    ];
    const read = await loadPullRequests(store.database, { ids: listed }, nowMs);
    const withTies = read.find((pr) => pr.id === listed[0]);
    const without = read.find((pr) => pr.id === listed[1]);
    const whole = await loadPullRequestChildren(store.database, listed);
    const wholeIds = (id: string) => {
      const children = whole.get(id)!;
      return [...children.issueComments, ...children.reviewComments].map((comment) => comment.id);
    };
    expect((withTies!.comments ?? []).map((comment) => comment.id)).toEqual(wholeIds(listed[0]!));
    expect((withTies!.comments ?? []).map((comment) => comment.id)).toEqual(
      [
        "issue-comment:ic-b",
        "issue-comment:ic-a",
        "review-comment:rc-b",
        "review-comment:rc-a",
        "review-comment:rc-c",
      ].map(stableId),
    );
    expect(without!.comments ?? []).toEqual([]);
  });

  it("leaves out what is not stored", async () => {
    const store = await createStore();
    const id = await store.ingest({ number: 1, updatedAt: ago(day) });
    await store.database.execute(
      "update pull_requests set latest_commit_sha = null, github_created_at = null where id = $1",
      [id],
    );
    const { item } = await store.readModels.getDesktopPullRequest(id);
    for (const key of ["description", "additions", "deletions", "changedFiles", "statusCheckRollup"]) {
      expect(item.pullRequest).not.toHaveProperty(key);
    }
    expect(item.pullRequest.latestCommitSha).toBe("");
    expect(item.pullRequest.createdAt).toBe(nowIso);
  });

  it("does not fail on malformed stored JSON", async () => {
    const store = await createStore();
    const id = await store.ingest({ ...rich, body: undefined });
    for (const table of ["activity_events", "issue_comments", "review_comments"]) {
      await store.database.execute(`update ${table} set raw_payload_json = '{"url": ' where pull_request_id = $1`, [
        id,
      ]);
    }
    await store.database.execute(
      "update pull_requests set raw_payload_json = 'not json', status_check_summary_json = '{broken' where id = $1",
      [id],
    );
    const inbox = await store.readModels.getDesktopReviewerInbox();
    const pr = inbox.items[0]!.pullRequest;
    expect(pr).not.toHaveProperty("description");
    expect(pr).not.toHaveProperty("statusCheckRollup");
    expect(pr.activity.length).toBeGreaterThan(0);
    expect(pr.activity.every((event) => event.url === undefined && event.diffUrl === undefined)).toBe(true);
    expect((await store.readModels.getDesktopPullRequest(id)).item.pullRequest.id).toBe(id);
  });

  it.each([
    [JSON.stringify({ description: "From the payload", reviews: [{ body: "x".repeat(1000) }] }), "From the payload"],
    [JSON.stringify({ description: "" }), ""],
    [JSON.stringify({ description: 5 }), undefined],
    [JSON.stringify({ description: null }), undefined],
    ["[1, 2]", undefined],
    ["{}", undefined],
  ])("takes the description from the stored payload %s when the body is null", async (payload, expected) => {
    const store = await createStore();
    const id = await store.ingest({ number: 1, updatedAt: ago(day) });
    await store.database.execute("update pull_requests set body = null, raw_payload_json = $1 where id = $2", [
      payload,
      id,
    ]);
    const { pullRequest } = (await store.readModels.getDesktopPullRequest(id)).item;
    expect(pullRequest.description).toBe(expected);
    const [listed] = (await store.readModels.getDesktopReviewerInbox()).items;
    expect(listed?.pullRequest.description).toBe(expected);
  });
});

const checkSummaries: [string | null, unknown][] = [
  ['{"state":"success","totalCount":3}', { state: "success", totalCount: 3 }],
  ['{"state":"pending"}', { state: "pending" }],
  ['{"state":"failure","totalCount":"3"}', { state: "failure" }],
  ['{"state":"success","totalCount":2.5}', { state: "success", totalCount: 2.5 }],
  ["{}", undefined],
  ['{"state":"error","totalCount":1}', undefined],
  ['{"state":["success"]}', undefined],
  ['"success"', undefined],
  ["[]", undefined],
  ["", undefined],
  [null, undefined],
  ["{nope", undefined],
];

describe("stored JSON readers", () => {
  it.each(checkSummaries)("check summary %j", (text, expected) => {
    expect(parseStatusCheckSummary(text)).toStrictEqual(expected);
  });

  // The board list reads the summary inside its one select; it must agree with the reader above.
  it.each(checkSummaries.filter(([text]) => text !== null))(
    "check summary %j as the board list and the detail read it",
    async (text, expected) => {
      const store = await createStore();
      const id = await store.ingest({ number: 1, updatedAt: ago(day) });
      await store.database.execute("update pull_requests set status_check_summary_json = $1 where id = $2", [text, id]);
      const [listed] = (await store.readModels.getDesktopReviewerInbox()).items;
      expect(listed?.pullRequest.statusCheckRollup).toStrictEqual(expected);
      expect((await store.readModels.getDesktopPullRequest(id)).item.pullRequest.statusCheckRollup).toStrictEqual(
        expected,
      );
    },
  );

  it.each([
    ['{"description":"text"}', "text"],
    ['{"description":7}', undefined],
    ['{"pull_request":{"body":"x"}}', undefined],
    ["oops", undefined],
    [null, undefined],
  ])("payload description %j", (text, expected) => {
    expect(descriptionFromPayload(text)).toBe(expected);
  });
});

describe("board scope", () => {
  type Scope = { githubSearchQuery?: string };
  interface Case {
    name: string;
    arrange: (store: Awaited<ReturnType<typeof createStore>>, id: string) => Promise<void>;
    scope: Scope;
    inScope: boolean;
    /** Whether the pull request has a board item to keep notes in. */
    onBoard?: boolean;
  }
  const cases: Case[] = [
    { name: "on the board, no filter", arrange: async () => {}, scope: {}, inScope: true },
    { name: "on the board, blank filter", arrange: async () => {}, scope: { githubSearchQuery: "  " }, inScope: true },
    {
      name: "archived board item",
      arrange: (store, id) => store.setBoardItem(id, "archived_at", nowIso),
      scope: {},
      inScope: false,
    },
    {
      name: "member of the active filter",
      arrange: (store, id) => store.matchFilter("is:open", [id]),
      scope: { githubSearchQuery: "is:open" },
      inScope: true,
    },
    {
      name: "member of another filter only",
      arrange: (store, id) => store.matchFilter("is:draft", [id]),
      scope: { githubSearchQuery: "is:open" },
      inScope: false,
    },
    {
      name: "filter without memberships",
      arrange: async () => {},
      scope: { githubSearchQuery: "is:open" },
      inScope: false,
    },
    {
      name: "filter member without a board item",
      arrange: async (store, id) => {
        await store.matchFilter("is:open", [id]);
        await store.database.execute("delete from board_items where pull_request_id = $1", [id]);
      },
      scope: { githubSearchQuery: "is:open" },
      inScope: true,
      onBoard: false,
    },
  ];

  it.each(cases)("$name", async ({ arrange, scope, inScope, onBoard = true }) => {
    const store = await createStore();
    const id = await store.ingest({ number: 1, updatedAt: ago(day) });
    await arrange(store, id);
    const notFound = "Pull request not found.";
    const check = store.readModels.assertPullRequestInBoardScope(store.database, id, scope.githubSearchQuery);
    const detail = store.readModels.getDesktopPullRequest(id, scope);
    const readNotes = store.notes.getDesktopPullRequestNotes(id, scope);
    const saveNotes = store.notes.saveDesktopPullRequestNotes(id, "hello", scope);
    if (!inScope) {
      await expect(check).rejects.toThrow(notFound);
      await expect(detail).rejects.toThrow(notFound);
      await expect(readNotes).rejects.toThrow(notFound);
      await expect(saveNotes).rejects.toThrow(notFound);
      return;
    }
    await expect(check).resolves.toBeUndefined();
    await expect(detail).resolves.toMatchObject({ item: { pullRequest: { id } } });
    await expect(readNotes).resolves.toEqual({ notes: "" });
    if (onBoard) await expect(saveNotes).resolves.toEqual({ notes: "hello" });
    else await expect(saveNotes).rejects.toThrow(notFound);
  });

  it("finds no pull request that is not stored, or that is no longer open", async () => {
    const store = await createStore();
    const merged = await store.ingest({ number: 1, state: "closed", merged: true, updatedAt: ago(day) });
    await expect(store.readModels.getDesktopPullRequest("github:octo~app:99")).rejects.toThrow(
      "Pull request not found.",
    );
    await expect(store.readModels.getDesktopPullRequest(merged)).rejects.toThrow("Pull request not found.");
    // The board still shows it among the inactive items.
    expect(ids((await store.readModels.getDesktopReviewerInbox()).inactiveItems)).toEqual([merged]);
  });
});

describe("board state and sync status", () => {
  it("keys the board state by the pull requests on the board, with their notes", async () => {
    const store = await createStore();
    const a = await store.ingest({ number: 1, updatedAt: ago(day) });
    const b = await store.ingest({ number: 2, updatedAt: ago(day) });
    const archived = await store.ingest({ number: 3, updatedAt: ago(day) });
    await store.setBoardItem(archived, "archived_at", nowIso);
    await store.notes.saveDesktopPullRequestNotes(b, "remember this");
    expect(await store.readModels.getDesktopBoardState()).toStrictEqual({
      localQueueState: { [a]: {}, [b]: { notes: "remember this" } },
    });
  });

  it("answers the finish time of the newest succeeded run only", async () => {
    const store = await createStore();
    const run = (id: string, status: string, finishedAt: string | null) =>
      store.database.execute(
        "insert into sync_runs (id, source, status, started_at, finished_at) values ($1, 'desktop-settings', $2, $3, $4)",
        [id, status, ago(2 * day), finishedAt],
      );
    await run("running", "running", null);
    await run("failed", "failed", ago(1000));
    expect((await store.readModels.getDesktopSyncStatus()).lastSyncedAt).toBeUndefined();
    await run("old", "succeeded", ago(day));
    await run("new", "succeeded", ago(day / 2));
    expect((await store.readModels.getDesktopSyncStatus()).lastSyncedAt).toBe(ago(day / 2));
    await run("later-failure", "failed", ago(10));
    expect((await store.readModels.getDesktopSyncStatus()).lastSyncedAt).toBe(ago(day / 2));
  });

  it("names the newest run's failure with its stored sentence until a later run succeeds", async () => {
    const store = await createStore();
    const run = (id: string, status: string, finishedAt: string | null) =>
      store.database.execute(
        "insert into sync_runs (id, source, status, error, started_at, finished_at) values ($1, 'desktop-settings', $2, 'Bad credentials - https://docs.github.com/rest', $3, $4)",
        [id, status, ago(2 * day), finishedAt],
      );
    const record = {
      runId: "refused",
      message: "GitHub refused the saved token (Bad credentials).",
      kind: "connection",
      githubSearchQuery: "is:open",
    };
    await run("good", "succeeded", ago(day));
    await run("refused", "failed", ago(60_000));
    await putSetting(store.database, syncFailureKey, record);
    // A run that never finished changes nothing.
    await run("stuck", "running", null);
    expect(await store.readModels.getDesktopSyncStatus()).toStrictEqual({
      lastSyncedAt: ago(day),
      lastFailure: {
        message: record.message,
        kind: "connection",
        failedAt: ago(60_000),
        githubSearchQuery: "is:open",
      },
    });

    // A failed run without its sentence (an older version wrote it) still says the sync failed, never its raw text.
    await run("unrecorded", "failed", ago(30_000));
    expect((await store.readModels.getDesktopSyncStatus()).lastFailure).toStrictEqual({
      message: unknownSyncFailureMessage,
      kind: "other",
      failedAt: ago(30_000),
      githubSearchQuery: "",
      generic: true,
    });

    // A store that could not keep the sentence: the run row's own sentence of the store tells it.
    const damaged =
      "Kestrova's local database file is damaged (database disk image is malformed), so nothing more can be saved in it.";
    await store.database.execute(
      "insert into sync_runs (id, source, status, error, started_at, finished_at) values ('damaged', 'desktop-settings', 'failed', $1, $2, $3)",
      [damaged, ago(2 * day), ago(20_000)],
    );
    expect((await store.readModels.getDesktopSyncStatus()).lastFailure?.message).toBe(damaged);

    await run("recovered", "succeeded", ago(1000));
    expect(await store.readModels.getDesktopSyncStatus()).toStrictEqual({ lastSyncedAt: ago(1000) });
  });
});

describe("private notes", () => {
  async function storedNotes(database: Database, id: string): Promise<string | null | undefined> {
    const rows = await database.select<{ notes: string | null }>(
      "select notes from board_items where pull_request_id = $1",
      [id],
    );
    return rows[0]?.notes;
  }

  it.each([
    ["  first line\r\nsecond\rthird  ", "  first line\nsecond\nthird  "],
    ["\r\n\r\nkeep blank lines\n\n", "\n\nkeep blank lines\n\n"],
    ["one\r\r\ntwo", "one\n\ntwo"],
  ])("stores %j with single line feeds and keeps blanks at the ends", async (text, stored) => {
    const store = await createStore();
    const id = await store.ingest({ number: 1, updatedAt: ago(day) });
    expect(await store.notes.saveDesktopPullRequestNotes(id, text)).toEqual({ notes: stored });
    expect(await storedNotes(store.database, id)).toBe(stored);
    expect(await store.notes.getDesktopPullRequestNotes(id)).toEqual({ notes: stored });
  });

  it.each([["   "], ["\r\n\t "], [""], [undefined], [null]])("clears the notes for %j", async (text) => {
    const store = await createStore();
    const id = await store.ingest({ number: 1, updatedAt: ago(day) });
    await store.notes.saveDesktopPullRequestNotes(id, "something");
    expect(await store.notes.saveDesktopPullRequestNotes(id, text)).toEqual({ notes: "" });
    expect(await storedNotes(store.database, id)).toBeNull();
    expect(await store.notes.getDesktopPullRequestNotes(id)).toEqual({ notes: "" });
  });

  it("survives a re-ingest of a newer version of the pull request", async () => {
    const store = await createStore();
    const id = await store.ingest({ number: 1, updatedAt: ago(2 * day) });
    await store.notes.saveDesktopPullRequestNotes(id, "keep me");
    expect(await store.ingest({ number: 1, title: "Renamed", updatedAt: ago(day) })).toBe(id);
    expect((await store.readModels.getDesktopPullRequest(id)).item.pullRequest.title).toBe("Renamed");
    expect(await store.notes.getDesktopPullRequestNotes(id)).toEqual({ notes: "keep me" });
  });

  it("says the database is busy when another writer holds it past the busy wait", async () => {
    const folder = mkdtempSync(join(tmpdir(), "kestrova-notes-"));
    try {
      const database = await openTestDatabase(join(folder, "notes.sqlite"));
      open.push(database);
      await writeGithubSettings(database, defaultSettings);
      const id = (
        await ingestSnapshot(database, pullRequestSnapshot({ number: 1, updatedAt: ago(day) }), {
          viewerLogin: viewer,
          now: () => nowMs,
        })
      ).pullRequestId;
      const notes = createNotesOperations({ database: async () => database, readGithubSettings, now: () => nowMs });
      // Another connection (a sync's ingest, say) holds the write lock.
      const other = new BetterSqlite3(join(folder, "notes.sqlite"));
      other.exec("begin immediate");
      try {
        await expect(notes.saveDesktopPullRequestNotes(id, "mine")).rejects.toThrow(notesBusyMessage);
      } finally {
        other.exec("rollback");
        other.close();
      }
      expect(await notes.saveDesktopPullRequestNotes(id, "mine")).toEqual({ notes: "mine" });
    } finally {
      rmSync(folder, { recursive: true, force: true });
    }
  }, 20_000);

  it("records when the notes were saved", async () => {
    const store = await createStore();
    const id = await store.ingest({ number: 1, updatedAt: ago(day) });
    await store.notes.saveDesktopPullRequestNotes(id, "x");
    const rows = await store.database.select<{ updated_at: string }>(
      "select updated_at from board_items where pull_request_id = $1",
      [id],
    );
    expect(rows[0]?.updated_at).toBe(nowIso);
  });
});

// The host links Debian's SQLite 3.40; better-sqlite3 carries a newer one.
describe.each(testDrivers.filter((driver) => driver.available))("every read on $name", (driver) => {
  afterAll(cleanupTestDrivers);

  it("answers the inbox, the detail, the board state, the sync status and the notes", async () => {
    const database = await runOpenSequence(driver.create());
    await writeGithubSettings(database, defaultSettings);
    const snapshot = pullRequestSnapshot({
      number: 3,
      updatedAt: hoursAgo(1),
      body: "Body",
      labels: [{ name: "bug", color: "ff0000" }],
      assignees: ["amy"],
      requestedReviewers: [viewer],
      reviewRequests: [{ reviewer_login: viewer, requested_at: hoursAgo(5) }],
      reviews: [{ login: "carol", state: "APPROVED", submittedAt: hoursAgo(4), commitId: "head000" }],
      threads: [
        {
          id: "thread",
          is_resolved: false,
          is_outdated: false,
          path: "a.ts",
          comments: [{ id: "rc", author: { login: "carol" }, body: "Hm", created_at: hoursAgo(3) }],
        },
      ],
      issueComments: [{ id: "ic", login: "octo", body: "Ping", createdAt: hoursAgo(2) }],
      commits: [{ sha: "head000aaa", committedAt: hoursAgo(6) }],
      rollup: { state: "pending", total_count: 2 },
    });
    const { pullRequestId: id } = await ingestSnapshot(database, snapshot, { viewerLogin: viewer, now: () => nowMs });
    const environment: ReadModelEnvironment = { database: async () => database, readGithubSettings, now: () => nowMs };
    const readModels = createReadModelOperations(environment);
    const notes = createNotesOperations(environment);

    const inbox = await readModels.getDesktopReviewerInbox();
    expect(ids(inbox.items)).toEqual([id]);
    expect(inbox.items[0]).toMatchObject({ workflowState: "needs_review", unansweredReviewRequest: true });
    const { item } = await readModels.getDesktopPullRequest(id);
    expect(item.pullRequest).toMatchObject({
      labels: [{ name: "bug", color: "ff0000" }],
      assigneeIds: ["amy"],
      statusCheckRollup: { state: "pending", totalCount: 2 },
      comments: [{ authorId: "octo" }, { authorId: "carol" }],
      threads: [{ participantIds: ["carol"], filePath: "a.ts" }],
    });
    expect(item.pullRequest.activity.find((event) => event.type === "pull_request")?.diffUrl).toBe(
      "https://github.com/octo/app/pull/3/files",
    );
    await expect(readModels.getDesktopPullRequest(id, { githubSearchQuery: "is:open" })).rejects.toThrow(
      "Pull request not found.",
    );
    expect(await notes.saveDesktopPullRequestNotes(id, "a\r\nb")).toEqual({ notes: "a\nb" });
    expect(await notes.getDesktopPullRequestNotes(id)).toEqual({ notes: "a\nb" });
    expect(await readModels.getDesktopBoardState()).toEqual({ localQueueState: { [id]: { notes: "a\nb" } } });
    expect(await readModels.getDesktopSyncStatus()).toEqual({});
  });
});
