// A real SQLite store (the open sequence and ingest the app uses) for the AI tests.

import { afterEach } from "vitest";
import { ingestSnapshot } from "../../store/ingest";
import { pullRequestSnapshot, type SnapshotInput } from "../../store/testing/read-models-fixtures";
import { readGithubSettings, writeGithubSettings, type GithubSettings } from "../../store/settings/store";
import { openTestDatabase, type NodeDatabase } from "../../store/testing/node-database";
import { parseIsoTime } from "../../turn/time";

export const nowIso = "2024-05-10T12:00:00.000Z";
export const nowMs = parseIsoTime(nowIso)!;
export const viewer = "mona";

const open: NodeDatabase[] = [];
afterEach(() => {
  for (const database of open.splice(0)) database.close();
});

export const defaultGithubSettings: GithubSettings = {
  repositories: ["octo/app"],
  viewerLogin: viewer,
  tokenConfigured: true,
  tokenStorage: "stronghold",
};

export async function createAiTestStore(settings: GithubSettings = defaultGithubSettings) {
  const database = await openTestDatabase();
  open.push(database);
  await writeGithubSettings(database, settings);
  return {
    database,
    readGithubSettings,
    async ingest(input: SnapshotInput): Promise<string> {
      const result = await ingestSnapshot(database, pullRequestSnapshot(input), {
        viewerLogin: viewer,
        now: () => nowMs,
      });
      return result.pullRequestId;
    },
    async setLastSeen(id: string, value: string | null) {
      await database.execute("update board_items set last_seen_at = $1 where pull_request_id = $2", [value, id]);
    },
  };
}
