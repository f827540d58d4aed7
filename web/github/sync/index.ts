// The sync engine: one call brings the store up to date with GitHub for the
// current settings and board filter. A gate in front skips a scope that synced
// recently, repeats a fresh failure and lets callers of one scope share one
// run; a run lists, refreshes, ingests under the write lock and records itself.

import { v4 as uuidv4 } from "uuid";
import { z } from "zod";
import type { Database } from "../../store/database";
import type { DataEnvironment } from "../../store/environment";
import {
  createIngestQueue,
  defaultBoardRow,
  ingestGroupLimits,
  localProfileRow,
  type IngestResult,
} from "../../store/ingest";
import { getSetting, putSetting, syncFailureKey, type SyncFailureRecord } from "../../store/settings";
import { partialSyncSentence } from "../../store/settings/sync-failure";
import { errorText } from "../../store/values";
import type { GithubCredentials } from "../../store/vault";
import { writeMutex } from "../../store/write-mutex";
import { logWarning } from "../../host/log";
import { toIsoTime, type Clock } from "../../turn/time";
import {
  describeGithubFailure,
  diskFullFailure,
  failureReason,
  GithubSyncError,
  isDiskFull,
  type GithubFailure,
} from "../failure-sentence";
import { factsFailureOf } from "../facts";
import { isUnchangedEntry, type FullPullRequestSnapshot, type PullRequestSnapshot } from "../../store/ingest/snapshot";
import { createPullRequestSource, type PullRequestSource, type PullRequestSourceOptions } from "../source";
import { refreshKnownOpenPullRequests } from "./refresh";
import {
  findFreshSuccess,
  isWithinWindow,
  successRecord,
  syncFailureRepeatMs,
  syncFingerprint,
  syncSuccessBareKey,
  syncSuccessKey,
  type SyncScope,
  type SyncSuccessEntry,
} from "./scope";
import {
  closeInterruptedRuns,
  emptyCounters,
  finishSyncRun,
  insertSyncRun,
  listingKey,
  loadKnownPullRequests,
  rewriteFilterMemberships,
  type SyncCounters,
} from "./store";

export { boardFilterFingerprint } from "../../store/read-models/scope";
export { isNetworkLikeError, refreshKnownOpenPullRequests } from "./refresh";
export {
  credentialsFingerprint,
  findFreshSuccess,
  syncFingerprint,
  syncSuccessBareKey,
  syncSuccessKey,
  type SyncScope,
  type SyncSuccessRecord,
} from "./scope";
export { finishSyncRun, insertSyncRun, loadKnownPullRequests, rewriteFilterMemberships } from "./store";

export interface SyncRequest {
  /** The board filter, a GitHub search query; absent or blank lists the watched repositories. */
  readonly githubSearchQuery?: string;
  /** Skips the freshness and failure checks; a run in flight is still shared. */
  readonly force?: boolean;
}

export interface SyncResult {
  readonly status: "synced" | "already-fresh" | "no-credentials";
}

export interface GithubSyncOutcome {
  readonly scope?: SyncScope;
  readonly didSync: boolean;
  readonly hasCredentials: boolean;
}

export interface SyncFailureEntry {
  readonly failedAtMs: number;
  /** The failure as raised, raised again while it is fresh. */
  readonly error: unknown;
}

/** What the engine takes from outside. */
export interface SyncEnvironment {
  database(): Promise<Database>;
  loadCredentials(database: Database): Promise<GithubCredentials | undefined>;
  createSource(options: PullRequestSourceOptions): PullRequestSource;
  readonly now: Clock;
  /** The id of a new run row, a random version-4 UUID. */
  newRunId(): string;
  warn(...parts: unknown[]): void;
  /** Where the raw text of a failed run goes besides its row (the host log in the page). */
  logFailure?(text: string): void;
  /**
   * How long a failed run waits for its own row update before it gives up on
   * it and reports the original failure anyway.
   */
  readonly failureRecordWaitMs: number;
  /** The folder the store lives in, named when its disk is full. */
  dataFolder?(): Promise<string>;
}

/** The engine's parts in the page: the data layer's database, vault, fetch and clock. */
export function syncEnvironmentOf(environment: DataEnvironment): SyncEnvironment {
  return {
    database: environment.database,
    loadCredentials: (database) => environment.vault.loadGithubCredentials(database),
    createSource: (options) =>
      createPullRequestSource({
        ...options,
        transport: { fetch: environment.githubFetch ?? environment.fetch, ...options.transport },
      }),
    now: environment.now,
    newRunId: () => uuidv4(),
    warn: (...parts) => console.warn(...parts),
    logFailure: (text) => logWarning("GitHub sync failed", text),
    failureRecordWaitMs: 10_000,
    dataFolder: () => environment.hostCall("path:resolve_directory", { directory: "appData" }, z.string().min(1)),
  };
}

/** The text a failed run row keeps: the failure's sentence, nothing as null. */
function failureText(error: unknown): string | null {
  return error === null || error === undefined ? null : errorText(error);
}

function hasViewerLogin(credentials: GithubCredentials): credentials is GithubCredentials & { viewerLogin: string } {
  return typeof credentials.viewerLogin === "string" && credentials.viewerLogin !== "";
}

/** Settles with the promise or after `ms`, whichever comes first; a failure is warned about, never raised. */
function settleWithin(
  promise: Promise<unknown>,
  ms: number,
  warn: SyncEnvironment["warn"],
): Promise<"settled" | "timed-out" | "failed"> {
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve("timed-out"), ms);
    promise.then(
      () => {
        clearTimeout(timer);
        resolve("settled");
      },
      (error: unknown) => {
        clearTimeout(timer);
        warn("Could not record the failed sync run:", errorText(error));
        resolve("failed");
      },
    );
  });
}

interface RunContext {
  readonly database: Database;
  readonly credentials: GithubCredentials;
  readonly fingerprint: string;
  readonly githubSearchQuery: string | undefined;
}

export interface SyncEngine {
  /** The data-layer operation; a failure carries the client's own error. */
  syncDesktopGithubData(request?: SyncRequest): Promise<SyncResult>;
  /**
   * The same for the views: a failed run fails with its sentence (a
   * `GithubSyncError` whose cause is the client's error).
   */
  syncForViews(request?: SyncRequest): Promise<SyncResult>;
  /** The gate in front of a run. */
  runGithubSync(database: Database, request?: SyncRequest): Promise<GithubSyncOutcome>;
  /**
   * Empties the memories of recent successes and failures, so that the next
   * sync is decided afresh; a run in flight is left alone.
   */
  forgetRecentSyncs(): void;
}

/** One engine per page: its memories, keyed by sync fingerprint, start empty. */
export function createSyncEngine(env: SyncEnvironment): SyncEngine {
  const syncSuccessCache = new Map<string, SyncSuccessEntry>();
  const syncFailureCache = new Map<string, SyncFailureEntry>();
  const syncInFlight = new Map<string, Promise<GithubSyncOutcome>>();
  // The sentence of each failure a run raised, for the views; the gate raises the same value again.
  const sentences = new WeakMap<object, GithubFailure>();
  // Once per page, before its first run: a run left "running" belongs to a
  // process (or page) that is gone.
  let interruptedClosed: Promise<void> | undefined;
  const closeRunsOfEarlierProcesses = (database: Database) => {
    interruptedClosed ??= writeMutex(database, () => closeInterruptedRuns(database, toIsoTime(env.now()))).catch(
      (error: unknown) => {
        interruptedClosed = undefined;
        env.warn("Could not close the sync runs an earlier start left running:", errorText(error));
      },
    );
    return interruptedClosed;
  };

  /** One run: listing, refresh, ingest, memberships and records, in that order. */
  async function executeGithubSync(context: RunContext): Promise<GithubSyncOutcome> {
    const { database, credentials, fingerprint } = context;
    const filter = (context.githubSearchQuery ?? "").trim();
    const searchMode = filter !== "";
    const source = env.createSource({
      token: credentials.token,
      repositories: credentials.repositories,
      apiBaseUrl: credentials.apiBaseUrl,
    });

    await closeRunsOfEarlierProcesses(database);
    const runId = env.newRunId();
    await writeMutex(database, () => insertSyncRun(database, runId, toIsoTime(env.now())));

    const counters: SyncCounters = emptyCounters();
    // Why the facts of each changed pull request that was stored without them could not be fetched.
    const notRefreshed: unknown[] = [];
    try {
      const known = await loadKnownPullRequests(database);
      // The snapshots are stored as they arrive, in listing order, while the
      // rest is still being fetched; the listing's result then confirms them.
      const arrived: PullRequestSnapshot[] = [];
      let wake: (() => void) | undefined;
      let listingSettled = false;
      let matchedCount: number | undefined;
      const listing = source.listPullRequests({
        searchQuery: filter,
        knownPullRequestVersions: known.versions,
        onSearchCut: (count) => {
          matchedCount = count;
        },
        onSnapshot: (snapshot) => {
          arrived.push(snapshot);
          wake?.();
        },
      });
      const listingDone = listing.then(
        (listed) => listed,
        () => undefined,
      );
      void listingDone.finally(() => {
        listingSettled = true;
        wake?.();
      });
      const viewerLogin = await (hasViewerLogin(credentials)
        ? Promise.resolve(credentials.viewerLogin)
        : source.getViewerLogin());

      const ingestTime = toIsoTime(env.now());
      const pullRequestIds: string[] = [];
      const count = (snapshot: PullRequestSnapshot, ingested?: IngestResult) => {
        if (isUnchangedEntry(snapshot) || !ingested) {
          const id = known.ids.get(listingKey(snapshot.repository.full_name, snapshot.pull_request.number));
          if (id !== undefined) pullRequestIds.push(id);
          counters.ignoredPullRequests += 1;
          return;
        }
        pullRequestIds.push(ingested.pullRequestId);
        if (ingested.isFreshEnough) {
          counters.ingestedPullRequests += 1;
          counters.ingestedReviews += snapshot.reviews.length;
        } else {
          counters.ignoredPullRequests += 1;
        }
      };
      const queue = createIngestQueue(database, { viewerLogin, now: env.now });
      // Counted as each group is stored, so a failed run's row holds what was kept.
      // Hands the changed snapshots to the queue; resolves once their last
      // batch has been sent, so the next ones are read and planned meanwhile.
      const ingestSome = async (snapshots: readonly PullRequestSnapshot[]) => {
        let at = 0;
        const skipUnchanged = () => {
          for (let next = snapshots[at]; next && isUnchangedEntry(next); next = snapshots[++at]) count(next);
        };
        // In listing order with what was handed on before, which may still be being stored.
        queue.after(skipUnchanged);
        const changed = snapshots.filter(
          (snapshot): snapshot is FullPullRequestSnapshot => !isUnchangedEntry(snapshot),
        );
        for (const snapshot of changed) {
          const failure = factsFailureOf(snapshot);
          if (failure !== undefined) notRefreshed.push(failure);
        }
        await queue.add(changed, (results) => {
          for (const result of results) {
            count(snapshots[at++] as PullRequestSnapshot, result);
            skipUnchanged();
          }
        });
      };
      // Resolves on the next arrival (or the listing's end), or when the batch in flight is stored.
      const progress = (seen: number) =>
        Promise.race([
          new Promise<void>((resolve) => {
            wake = resolve;
            if (seen < arrived.length || listingSettled) resolve();
          }).finally(() => {
            wake = undefined;
          }),
          ...(queue.busy() ? [queue.idle()] : []),
        ]);
      await writeMutex(database, async () => {
        try {
          // Nothing is written before the listing has brought something: a
          // listing that fails leaves the store as it was.
          await progress(0);
          if (arrived.length === 0) await listing;
          for (const row of [
            localProfileRow({ login: viewerLogin, displayName: viewerLogin, time: ingestTime }),
            defaultBoardRow(ingestTime),
          ]) {
            await database.execute(row.query, row.values);
          }
          let stored = 0;
          for (;;) {
            const waiting = arrived.length - stored;
            // While a batch is being stored, arrivals gather into one bigger group.
            if (waiting > 0 && (waiting >= ingestGroupLimits.pullRequests || !queue.busy() || listingSettled)) {
              const taken = arrived.slice(stored);
              stored = arrived.length;
              await ingestSome(taken);
              continue;
            }
            if (listingSettled && waiting === 0) break;
            await progress(arrived.length);
          }
          const listed = await listing;
          counters.scannedPullRequests = listed.length;
          // Whatever the listing did not hand on early (search mode), in its order.
          await ingestSome(listed.slice(stored));
          await queue.drain();
          if (!searchMode) {
            const refreshed = await refreshKnownOpenPullRequests(database, source, listed, { warn: env.warn });
            counters.scannedPullRequests = listed.length + refreshed.length;
            await ingestSome(refreshed);
            await queue.drain();
          }
          if (searchMode)
            await rewriteFilterMemberships(database, credentials, filter, pullRequestIds, ingestTime, matchedCount);
        } catch (error) {
          // No batch may still be running once the lock is given back.
          await queue.idle();
          // The run row counts what the listing found, also after a failed ingest.
          const listed = await listingDone;
          if (listed && counters.scannedPullRequests === 0) counters.scannedPullRequests = listed.length;
          throw error;
        }
      });

      // Not a plain success: the row keeps the sentence of what was not refreshed.
      const partly =
        notRefreshed.length === 0
          ? null
          : partialSyncSentence(
              notRefreshed.length,
              failureReason(describeGithubFailure(notRefreshed[0], { apiBaseUrl: credentials.apiBaseUrl })),
            );
      if (partly) env.logFailure?.(`${partly} ${failureText(notRefreshed[0]) ?? ""}`);
      await writeMutex(database, () =>
        finishSyncRun(database, runId, {
          status: "succeeded",
          counters,
          error: partly,
          finishedAt: toIsoTime(env.now()),
        }),
      );

      const finishedAtMs = env.now();
      const scope: SyncScope | undefined = searchMode ? { pullRequestIds } : undefined;
      const record = successRecord(fingerprint, toIsoTime(finishedAtMs), scope);
      const recordedAt = new Date(finishedAtMs);
      await putSetting(database, syncSuccessKey(fingerprint), record, recordedAt);
      if (!searchMode) await putSetting(database, syncSuccessBareKey, record, recordedAt);
      // Remembered only once the records are written: a run that fails while
      // writing them must not answer "already-fresh" for the next minute.
      syncFailureCache.delete(fingerprint);
      syncSuccessCache.set(fingerprint, scope ? { finishedAtMs, scope } : { finishedAtMs });
      return { ...(scope ? { scope } : {}), didSync: true, hasCredentials: true };
    } catch (error) {
      const raw = failureText(error);
      const answeredBefore = await getSetting(database, syncSuccessKey(fingerprint)).then(
        (stored) => stored !== undefined,
        () => false,
      );
      const failure = isDiskFull(error)
        ? diskFullFailure(counters.ingestedPullRequests, await env.dataFolder?.().catch(() => undefined))
        : describeGithubFailure(error, { apiBaseUrl: credentials.apiBaseUrl, answeredBefore });
      if (typeof error === "object" && error !== null) sentences.set(error, failure);
      env.logFailure?.(raw ?? "no error text");
      const record: SyncFailureRecord = {
        runId,
        message: failure.message,
        kind: failure.kind,
        githubSearchQuery: filter,
      };
      // The lock was given back when the failing pass ended. Recording the
      // failure must neither hide it nor keep the caller waiting for ever.
      // The sentence goes first: the run row's "failed" is what makes it count.
      const recording = writeMutex(database, async () => {
        await putSetting(database, syncFailureKey, record, new Date(env.now())).catch((recordError: unknown) =>
          env.warn("Could not record the failed sync's sentence:", errorText(recordError)),
        );
        await finishSyncRun(database, runId, {
          status: "failed",
          counters,
          error: raw,
          finishedAt: toIsoTime(env.now()),
        });
      });
      if ((await settleWithin(recording, env.failureRecordWaitMs, env.warn)) === "timed-out") {
        env.warn("The failed sync run could not be recorded in time.");
      }
      syncFailureCache.set(fingerprint, { failedAtMs: env.now(), error });
      throw error;
    }
  }

  async function runGithubSync(database: Database, request: SyncRequest = {}): Promise<GithubSyncOutcome> {
    // A call made while its scope's run is in flight shares that run, also
    // when the run ends while this call is still reading its credentials.
    const inFlightAtCall = new Map(syncInFlight);
    const credentials = await env.loadCredentials(database);
    if (!credentials) return { didSync: false, hasCredentials: false };
    const fingerprint = await syncFingerprint(credentials, request.githubSearchQuery);
    const joined = inFlightAtCall.get(fingerprint);
    if (joined) return joined;

    if (!request.force) {
      const hasFilter = (request.githubSearchQuery ?? "") !== "";
      const fresh = await findFreshSuccess(database, syncSuccessCache, fingerprint, hasFilter, env.now());
      if (fresh) return { ...(fresh.scope ? { scope: fresh.scope } : {}), didSync: false, hasCredentials: true };
      const failure = syncFailureCache.get(fingerprint);
      if (failure && isWithinWindow(failure.failedAtMs, env.now(), syncFailureRepeatMs)) throw failure.error;
    }

    const pending = syncInFlight.get(fingerprint);
    if (pending) return pending;
    const run = executeGithubSync({ database, credentials, fingerprint, githubSearchQuery: request.githubSearchQuery });
    syncInFlight.set(fingerprint, run);
    const forget = () => {
      if (syncInFlight.get(fingerprint) === run) syncInFlight.delete(fingerprint);
    };
    run.then(forget, forget);
    return run;
  }

  async function syncDesktopGithubData(request?: SyncRequest): Promise<SyncResult> {
    const database = await env.database();
    const outcome = await runGithubSync(database, requestOf(request));
    if (outcome.didSync) return { status: "synced" };
    return { status: outcome.hasCredentials ? "already-fresh" : "no-credentials" };
  }

  return {
    syncDesktopGithubData,
    async syncForViews(request) {
      try {
        return await syncDesktopGithubData(request);
      } catch (error) {
        const failure = typeof error === "object" && error !== null ? sentences.get(error) : undefined;
        throw failure ? new GithubSyncError(failure, error) : error;
      }
    },
    runGithubSync,
    forgetRecentSyncs() {
      syncSuccessCache.clear();
      syncFailureCache.clear();
    },
  };
}

function requestOf(request: SyncRequest | undefined): SyncRequest {
  const query = request?.githubSearchQuery;
  return {
    ...(typeof query === "string" ? { githubSearchQuery: query } : {}),
    ...(request?.force === true ? { force: true } : {}),
  };
}
