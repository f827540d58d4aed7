// Snapshots for ingest tests: one pull request with something in every list,
// written as the listing hands them over.

import type { FullPullRequestSnapshot, SnapshotPullRequest } from "../ingest/snapshot";
import type { Database } from "../database";

export const snapshotTimes = {
  created: "2024-04-01T09:00:00Z",
  requested: "2024-04-01T09:30:00Z",
  firstComment: "2024-04-01T10:00:00Z",
  approved: "2024-04-01T11:00:00Z",
  secondComment: "2024-04-01T12:00:00Z",
  updated: "2024-04-02T08:00:00Z",
};

export const headSha = "abcdef1234567890abcdef1234567890abcdef12";

export interface SnapshotChanges {
  readonly pullRequest?: Partial<SnapshotPullRequest>;
  readonly snapshot?: Partial<Omit<FullPullRequestSnapshot, "pull_request">>;
}

/** Pull request acme/app#7 by alice, with labels, people, a review, threads, comments, a commit and checks. */
export function richSnapshot(changes: SnapshotChanges = {}): FullPullRequestSnapshot {
  const t = snapshotTimes;
  return {
    repository: { full_name: "acme/app", html_url: "https://github.com/acme/app", owner: { login: "acme" } },
    pull_request: {
      id: 9001,
      node_id: "PR_node_7",
      number: 7,
      title: "Add widgets",
      body: "  Adds the widget panel.  ",
      html_url: "https://github.com/acme/app/pull/7",
      state: "open",
      draft: false,
      created_at: t.created,
      updated_at: t.updated,
      closed_at: null,
      merged: false,
      merged_at: null,
      user: { login: "alice", avatar_url: "https://avatars.example/alice" },
      head: { sha: headSha, ref: "widgets" },
      base: { ref: "main" },
      additions: 12,
      deletions: 3,
      changed_files: 2,
      labels: [
        { name: "Bug", color: "#A1B2C3", description: "Something is broken" },
        { name: "ui", color: " ff00aa ", description: null },
        { name: "odd", color: "red" },
      ],
      assignees: [{ login: "carol", name: "Carol C.", avatar_url: "https://avatars.example/carol" }],
      requested_reviewers: [{ login: "bob", name: "Bob B." }, { login: "dave" }],
      ...changes.pullRequest,
    },
    reviews: [
      {
        id: 501,
        node_id: "PRR_erin",
        state: "APPROVED",
        submitted_at: t.approved,
        commit_id: headSha,
        user: { login: "erin" },
      },
      // The viewer's own draft review, as GitHub shows it to its author.
      { id: 502, node_id: "PRR_draft", state: "PENDING", commit_id: headSha, user: { login: "viewer-me" } },
    ],
    review_requests: [{ reviewer_login: "Bob", requested_at: t.requested }],
    review_threads: [
      {
        id: "PRRT_1",
        is_resolved: false,
        is_outdated: true,
        path: "src/panel.ts",
        line: 40,
        start_line: 38,
        diff_side: "LEFT",
        comments: [
          {
            id: "PRRC_2",
            author: { login: "bob", name: "Bob B.", avatar_url: "https://avatars.example/bob" },
            body: "  Why here?  ",
            path: "src/panel.ts",
            line: 40,
            created_at: t.secondComment,
            updated_at: t.secondComment,
            url: "https://github.com/acme/app/pull/7#discussion_r2",
          },
          {
            id: "PRRC_1",
            author: { login: "alice" },
            body: "Moved it.",
            path: null,
            line: null,
            created_at: t.firstComment,
            updated_at: t.firstComment,
            url: "https://github.com/acme/app/pull/7#discussion_r1",
          },
        ],
      },
      { id: "PRRT_2", is_resolved: true, is_outdated: false, path: "README.md", line: 3, comments: [] },
    ],
    issue_comments: [
      {
        id: "IC_1",
        author: { login: "frank", name: "Frank F." },
        body: "Thanks!",
        created_at: t.firstComment,
        updated_at: t.firstComment,
        url: "https://github.com/acme/app/pull/7#issuecomment-1",
      },
    ],
    commits: [{ sha: headSha, committed_at: t.requested, message_headline: "Fix", author_login: "gina" }],
    status_check_rollup: { state: "failure", total_count: 2 },
    review_decision: "changes_requested",
    check_runs: [
      {
        id: "CR_1",
        name: "ci",
        app_slug: "github-actions",
        head_sha: headSha,
        status: "completed",
        conclusion: "failure",
        started_at: t.requested,
        completed_at: t.approved,
        details_url: "https://ci.example/1",
      },
      {
        id: "SC_1",
        name: "legacy-ci",
        head_sha: headSha,
        status: "completed",
        completed_at: t.requested,
        details_url: null,
      },
    ],
    ...changes.snapshot,
  };
}

/** The same pull request as a snapshot built without facts: the REST object only. */
export function factlessSnapshot(changes: Partial<SnapshotPullRequest> = {}): FullPullRequestSnapshot {
  const full = richSnapshot({ pullRequest: changes });
  return { repository: full.repository, pull_request: full.pull_request, reviews: [] };
}

/** Every row of every table but the migration record, each table's rows in a fixed order. */
export async function dumpTables(database: Database): Promise<Record<string, string[]>> {
  const tables = await database.select<{ name: string }>(
    "select name from sqlite_master where type = 'table' and name not like 'sqlite_%' and name <> 'schema_migrations' order by name",
  );
  const dump: Record<string, string[]> = {};
  for (const { name } of tables) {
    const rows = await database.select(`select * from ${name}`);
    dump[name] = rows.map((row) => JSON.stringify(row)).sort();
  }
  return dump;
}
