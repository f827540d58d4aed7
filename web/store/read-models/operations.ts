// The four read operations of the data layer. Each opens the database through
// the environment; the inbox classification is the reviewer-turn model's.

import { buildReviewerInbox } from "../../turn/inbox";
import { toIsoTime } from "../../turn/time";
import type { Actor, BoardScope, InboxItem, PullRequest, ReviewerInbox } from "../../turn/types";
import type { Database } from "../database";
import { collectActors, ensureViewerActor, loadAccountProfiles } from "../ingest/actors";
import { readSearchCut } from "../settings/search-cut";
import {
  interruptedRunText,
  notRefreshedCount,
  readSyncFailure,
  type SyncFailureRecord,
} from "../settings/sync-failure";
import { loadPullRequestList, loadPullRequests } from "./assemble";
import { recentlyUpdatedWindowMs, selectBoardItems, selectFilterMembershipIds, selectLastSeen } from "./queries";
import {
  boardFilterFingerprint,
  boardFilterOf,
  checkPullRequestInBoardScope,
  pullRequestNotFound,
  resolveViewerLogin,
  type BoardSettings,
  type ReadModelEnvironment,
} from "./scope";

export interface BoardState {
  localQueueState: Record<string, { notes?: string }>;
}

export interface SyncFailureStatus {
  /** What went wrong, as the views show it. */
  message: string;
  kind: SyncFailureRecord["kind"];
  failedAt: string;
  /** The trimmed board filter of the failed run; "" for the watched repositories. */
  githubSearchQuery: string;
  /**
   * The run kept no sentence of its own (its record could not be written, or
   * an older version wrote the run): `message` only says that it failed.
   */
  generic?: true;
}

/** A run that stored every pull request but could not refresh the facts of some. */
export interface PartialSyncStatus {
  message: string;
  /** How many pull requests were not refreshed. */
  notRefreshed: number;
}

export interface SyncStatus {
  lastSyncedAt?: string;
  /** Present while the newest finished run failed. */
  lastFailure?: SyncFailureStatus;
  /** Present while the newest finished run succeeded only in part. */
  partial?: PartialSyncStatus;
}

export const unknownSyncFailureMessage = "The last sync with GitHub failed; the next sync tries again.";
export const interruptedSyncMessage = "The last sync was interrupted when Kestrova stopped; the next sync tries again.";

/**
 * The sentences of a store that cannot keep a failure's own record (damaged,
 * or its folder unwritable): the run row's text is then the one that tells.
 */
const storeFailureSentence = /^(?:Kestrova's local database file is damaged|Kestrova cannot write to its data folder)/;

/** What a failed run without its record says, from the run row's own text. */
function unrecordedRunSentence(error: string | null): Pick<SyncFailureStatus, "message" | "generic"> {
  if (error === interruptedRunText) return { message: interruptedSyncMessage };
  if (error !== null && storeFailureSentence.test(error)) return { message: error };
  return { message: unknownSyncFailureMessage, generic: true };
}

export interface PullRequestDetail {
  viewer: Actor;
  actors: Actor[];
  item: InboxItem;
}

export interface ReadModelOperations {
  getDesktopReviewerInbox(scope?: BoardScope): Promise<ReviewerInbox>;
  getDesktopPullRequest(pullRequestId: string, scope?: BoardScope): Promise<PullRequestDetail>;
  getDesktopBoardState(): Promise<BoardState>;
  getDesktopSyncStatus(): Promise<SyncStatus>;
  assertPullRequestInBoardScope(database: Database, pullRequestId: string, filter?: string): Promise<void>;
}

/** Map from pull request id to the time the user last looked at it, over the board items. */
export async function loadLastSeenMap(database: Database): Promise<Record<string, string>> {
  const map: Record<string, string> = {};
  for (const row of await selectLastSeen(database)) map[row.pull_request_id] = row.last_seen_at;
  return map;
}

async function loadBoardState(database: Database): Promise<BoardState> {
  const localQueueState: BoardState["localQueueState"] = {};
  for (const row of await selectBoardItems(database)) {
    localQueueState[row.pull_request_id] = row.notes === null ? {} : { notes: row.notes };
  }
  return { localQueueState };
}

export function createReadModelOperations(environment: ReadModelEnvironment): ReadModelOperations {
  /**
   * The inbox of the pull requests `read` answers. The viewer, the profiles and
   * the last-seen times are read alongside: each read is a round trip to the host.
   */
  async function inboxOf(
    database: Database,
    settings: BoardSettings,
    read: Promise<{ pullRequests: PullRequest[]; limited: boolean }>,
    now: number,
  ): Promise<ReviewerInbox> {
    const [{ pullRequests, limited }, viewerLogin, profiles, lastSeenAtByPullRequestId] = await Promise.all([
      read,
      resolveViewerLogin(database, settings),
      loadAccountProfiles(database),
      loadLastSeenMap(database),
    ]);
    const actors = collectActors(pullRequests, [viewerLogin], profiles);
    const viewer = ensureViewerActor(actors, viewerLogin);
    const inbox = buildReviewerInbox({ viewer, actors, pullRequests, now: toIsoTime(now), lastSeenAtByPullRequestId });
    return limited ? { ...inbox, limited: true } : inbox;
  }

  return {
    async getDesktopReviewerInbox(scope) {
      const database = await environment.database();
      const settings = await environment.readGithubSettings(database);
      const filter = boardFilterOf(scope);
      const now = environment.now();
      if (!filter) {
        // Only the configured repositories: a removed one must not stay on the board, frozen.
        const recent = loadPullRequestList(
          database,
          { recent: { repositories: settings.repositories, updatedSince: toIsoTime(now - recentlyUpdatedWindowMs) } },
          now,
        );
        return inboxOf(database, settings, recent, now);
      }
      const fingerprint = boardFilterFingerprint(settings, filter);
      const [ids, matched] = await Promise.all([
        selectFilterMembershipIds(database, fingerprint),
        readSearchCut(database, fingerprint),
      ]);
      const inbox = await inboxOf(database, settings, loadPullRequestList(database, { ids }, now), now);
      return matched !== undefined && matched > ids.length
        ? { ...inbox, searchCut: { listed: ids.length, matched } }
        : inbox;
    },

    async getDesktopPullRequest(pullRequestId, scope = {}) {
      const database = await environment.database();
      await checkPullRequestInBoardScope(database, pullRequestId, boardFilterOf(scope), environment.readGithubSettings);
      const now = environment.now();
      const pullRequests = await loadPullRequests(database, { id: pullRequestId }, now);
      if (pullRequests.length === 0) throw pullRequestNotFound();
      const settings = await environment.readGithubSettings(database);
      const inbox = await inboxOf(database, settings, Promise.resolve({ pullRequests, limited: false }), now);
      // Closed and merged pull requests are inactive, which the detail does not show.
      const item = inbox.items[0];
      if (!item) throw pullRequestNotFound();
      return { viewer: inbox.viewer, actors: inbox.actors, item };
    },

    async getDesktopBoardState() {
      return loadBoardState(await environment.database());
    },

    async getDesktopSyncStatus() {
      const database = await environment.database();
      const rows = await database.select<{ finished_at: string }>(
        `select finished_at from sync_runs
where status = 'succeeded' and finished_at is not null
order by finished_at desc
limit 1`,
      );
      const lastSyncedAt = rows[0]?.finished_at;
      const status: SyncStatus = lastSyncedAt === undefined ? {} : { lastSyncedAt };
      // A run that never finished (the page closed mid-run) says nothing either way.
      const newest = await database.select<{ id: string; status: string; finished_at: string; error: string | null }>(
        `select id, status, finished_at, error from sync_runs
where status in ('succeeded', 'failed') and finished_at is not null
order by finished_at desc
limit 1`,
      );
      const run = newest[0];
      const notRefreshed = run?.status === "succeeded" ? notRefreshedCount(run.error) : 0;
      if (run && notRefreshed > 0) status.partial = { message: run.error ?? "", notRefreshed };
      if (run?.status !== "failed") return status;
      const record = await readSyncFailure(database);
      status.lastFailure =
        record?.runId === run.id
          ? {
              message: record.message,
              kind: record.kind,
              failedAt: run.finished_at,
              githubSearchQuery: record.githubSearchQuery,
            }
          : {
              ...unrecordedRunSentence(run.error),
              kind: "other",
              failedAt: run.finished_at,
              githubSearchQuery: "",
            };
      return status;
    },

    assertPullRequestInBoardScope(database, pullRequestId, filter) {
      return checkPullRequestInBoardScope(database, pullRequestId, filter, environment.readGithubSettings);
    },
  };
}
