// Small seeds for store tests: the profile, the board, one repository and a
// few pull requests, written with explicit times as the program writes them.

import type { Database } from "../database";
import { defaultBoardId, localProfileId, makePullRequestId, stableId } from "../ids";

export const fixtureTime = "2024-05-01T12:00:00.000Z";
export const fixtureRepository = "octo/widgets";

export async function seedBoard(database: Database): Promise<void> {
  await database.execute(
    "insert into local_profile (id, github_login, display_name, created_at, updated_at) values ($1, $2, $2, $3, $3)",
    [localProfileId, "octocat", fixtureTime],
  );
  await database.execute(
    "insert into boards (id, profile_id, name, is_default, sort_order, created_at, updated_at) values ($1, $2, 'Default', 1, 0, $3, $3)",
    [defaultBoardId, localProfileId, fixtureTime],
  );
  await database.execute(
    "insert into github_accounts (id, github_node_id, login, account_type, created_at, updated_at) values ($1, $2, $3, 'user', $4, $4)",
    [stableId("github-account:octocat"), "account:octocat", "octocat", fixtureTime],
  );
  await database.execute(
    "insert into github_repositories (id, github_node_id, owner_account_id, full_name, name, html_url, created_at, updated_at) " +
      "values ($1, $2, $3, $4, 'widgets', $5, $6, $6)",
    [
      stableId(`repository:${fixtureRepository}`),
      `repository:${fixtureRepository}`,
      stableId("github-account:octocat"),
      fixtureRepository,
      `https://github.com/${fixtureRepository}`,
      fixtureTime,
    ],
  );
}

/** Inserts pull requests 1..count of the fixture repository; answers their ids. */
export async function seedPullRequests(database: Database, count: number): Promise<string[]> {
  const ids: string[] = [];
  for (let number = 1; number <= count; number += 1) {
    const id = makePullRequestId(fixtureRepository, number);
    await database.execute(
      "insert into pull_requests (id, github_node_id, repository_id, number, title, url, author_account_id, state, " +
        "github_created_at, github_updated_at, created_at, updated_at) values ($1, $2, $3, $4, $5, $6, $7, 'open', $8, $8, $8, $8)",
      [
        id,
        `PR_node_${number}`,
        stableId(`repository:${fixtureRepository}`),
        number,
        `Change ${number}`,
        `https://github.com/${fixtureRepository}/pull/${number}`,
        stableId("github-account:octocat"),
        fixtureTime,
      ],
    );
    ids.push(id);
  }
  return ids;
}
