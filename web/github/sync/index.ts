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
import { logWarning } from "../../edge/log";
import { toIsoTime, type Clock } from "../../turn/time";
import { describeGithubFailure, diskFullFailure, failureReason, GithubSyncError, isDiskFull } from "../github-failure";
import { factsFailureOf } from "../facts";
import { isUnchangedEntry, type FullPullRequestSnapshot, type PullRequestSnapshot } from "../../store/ingest/snapshot";
import { createPullRequestSource, type PullRequestSource, type PullRequestSourceOptions } from "../source";
import { listAsArriving, type ArrivingListing } from "./arriving";
import { refreshKnownOpenPullRequests } from "./refresh";
import {
  findFreshSuccess,
  hostTokenFingerprint,
  isWithinWindow,
  successRecord,
  syncFailureRepeatMs,
  syncFingerprint,
  syncSuccessBareKey,
  syncSuccessKey,
  type SyncScope,
  type SyncSuccessEntry,
  type TokenFingerprint,
} from "./scope";
import {
  closeInterruptedRuns,
  emptyCounters,
  finishSyncRun,
  insertSyncRun,
  listingKey,
  loadKnownPullRequests,
  rewriteFilterMemberships,
  type KnownPullRequests,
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
  /** The token's part of a scope; without one, a digest under a key of the page's own. */
  readonly tokenFingerprint?: TokenFingerprint;
}

/** The engine's parts in the page: the data layer's database, vault, fetch and clock. */
export function syncEnvironmentOf(environment: DataEnvironment): SyncEnvironment {
  return {
    database: environment.database,
    loadCredentials: (database) => environment.vault.loadGithubCredentials(database),
    createSource: (options) =>
      createPullRequestSource({
        ...options,
        transport: { fetch: environment.fetch, host: environment.host, ...options.transport },
      }),
    now: environment.now,
    newRunId: () => uuidv4(),
    warn: (...parts) => console.warn(...parts),
    logFailure: (text) => logWarning("GitHub sync failed", text),
    failureRecordWaitMs: 10_000,
    dataFolder: () => environment.host.call("path:resolve_directory", { directory: "appData" }, z.string().min(1)),
    tokenFingerprint: hostTokenFingerprint(environment.host),
  };
}

function hasViewerLogin(credentials: GithubCredentials): credentials is GithubCredentials & { viewerLogin: string } {
  return typeof credentials.viewerLogin === "string" && credentials.viewerLogin !== "";
}

/**
 * The login GitHub names for the token, which the local profile records, so a
 * typed username can be weighed against it. With a username typed, a failed
 * answer is no reason to fail the sync: the typed name stands in.
 */
async function tokenLoginOf(
  source: PullRequestSource,
  credentials: GithubCredentials,
  warn: SyncEnvironment["warn"],
): Promise<string> {
  if (!hasViewerLogin(credentials)) return source.getViewerLogin();
  try {
    return await source.getViewerLogin();
  } catch (error) {
    warn("Could not ask GitHub whose token this is:", errorText(error));
    return credentials.viewerLogin;
  }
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

/** One run as it goes: its row, its filter, and what it counted so far. */
interface Run extends RunContext {
  readonly runId: string;
  /** The filter trimmed; blank lists the watched repositories. */
  readonly filter: string;
  readonly counters: SyncCounters;
  /** Why the facts of each changed pull request that was stored without them could not be fetched. */
  readonly notRefreshed: unknown[];
}

export interface SyncEngine {
  /**
   * The data-layer operation: a failed run fails with its sentence (a
   * `GithubSyncError` whose cause is the client's error).
   */
  syncDesktopGithubData(request?: SyncRequest): Promise<SyncResult>;
  /** The gate in front of a run. */
  runGithubSync(database: Database, request?: SyncRequest): Promise<GithubSyncOutcome>;
  /**
   * Empties the memories of recent successes and failures, so that the next
   * sync is decided afresh; a run in flight is left alone.
   */
  forgetRecentSyncs(): void;
}

/** What one engine remembers between runs, keyed by sync fingerprint. */
interface SyncMemory {
  readonly syncSuccessCache: Map<string, SyncSuccessEntry>;
  readonly syncFailureCache: Map<string, SyncFailureEntry>;
  readonly syncInFlight: Map<string, Promise<GithubSyncOutcome>>;
  /** Set at the page's first run. */
  interruptedClosed: Promise<void> | undefined;
}

/** One engine per page: its memories, keyed by sync fingerprint, start empty. */
export function createSyncEngine(env: SyncEnvironment): SyncEngine {
  const memory: SyncMemory = {
    syncSuccessCache: new Map(),
    syncFailureCache: new Map(),
    syncInFlight: new Map(),
    interruptedClosed: undefined,
  };
  return {
    syncDesktopGithubData: (request) => syncDesktopGithubData(env, memory, request),
    runGithubSync: (database, request) => runGithubSync(env, memory, database, request),
    forgetRecentSyncs() {
      memory.syncSuccessCache.clear();
      memory.syncFailureCache.clear();
    },
  };
}

async function syncDesktopGithubData(
  env: SyncEnvironment,
  memory: SyncMemory,
  request?: SyncRequest,
): Promise<SyncResult> {
  const database = await env.database();
  const outcome = await runGithubSync(env, memory, database, requestOf(request));
  if (outcome.didSync) return { status: "synced" };
  return { status: outcome.hasCredentials ? "already-fresh" : "no-credentials" };
}

/**
 * The gate: without credentials nothing runs; a call joins its scope's run in
 * flight; unless forced, a recent success answers and a fresh failure is
 * raised again; else a run starts.
 */
async function runGithubSync(
  env: SyncEnvironment,
  memory: SyncMemory,
  database: Database,
  request: SyncRequest = {},
): Promise<GithubSyncOutcome> {
  const { syncSuccessCache, syncFailureCache, syncInFlight } = memory;
  // A call made while its scope's run is in flight shares that run, also
  // when the run ends while this call is still reading its credentials.
  const inFlightAtCall = new Map(syncInFlight);
  const credentials = await env.loadCredentials(database);
  if (!credentials) {
    await refuseOverLostSettings(database);
    return { didSync: false, hasCredentials: false };
  }
  await refuseGuessedApiBase(database, credentials);
  const fingerprint = await syncFingerprint(credentials, request.githubSearchQuery, env.tokenFingerprint);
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
  const run = executeGithubSync(env, memory, {
    database,
    credentials,
    fingerprint,
    githubSearchQuery: request.githubSearchQuery,
  });
  syncInFlight.set(fingerprint, run);
  const forget = () => {
    if (syncInFlight.get(fingerprint) === run) syncInFlight.delete(fingerprint);
  };
  run.then(forget, forget);
  return run;
}

/** The sentence of a sync without repositories over a store that holds pull requests. */
export function lostRepositoriesText(pullRequests: number): string {
  return (
    `No GitHub repositories are saved, so Kestrova cannot sync the ${pullRequests === 1 ? "pull request" : `${pullRequests} pull requests`} it holds: ` +
    "enter the repositories (and your GitHub username and API base URL, if you had set them) again in Settings."
  );
}

/**
 * Repositories are saved only with at least one, so a store of pull requests
 * without them lost its settings: that is said, not "synced".
 */
async function refuseOverLostSettings(database: Database): Promise<void> {
  const [row] = await database.select<{ n: number }>("select count(*) as n from pull_requests");
  const count = Number(row?.n ?? 0);
  if (count > 0) throw new Error(lostRepositoriesText(count));
}

/** The sentence that asks for the API base of the host the stored pull requests came from. */
export function missingApiBaseText(repository: string, host: string): string {
  return (
    `The pull requests stored for ${repository} come from ${host}, but no API base URL is saved, so Kestrova does not ` +
    `send your GitHub token to api.github.com: enter https://${host}/api/v3 as the API base URL in Settings ` +
    "(or https://api.github.com if these repositories are on github.com now)."
  );
}

/**
 * Without a saved API base the token would go to the public API. When the
 * watched repositories were stored from another host, the base was lost
 * rather than never set: the user is asked instead.
 */
async function refuseGuessedApiBase(database: Database, credentials: GithubCredentials): Promise<void> {
  if (credentials.apiBaseUrl !== undefined || credentials.repositories.length === 0) return;
  const rows = await database.select<{ full_name: string; html_url: string }>(
    `select full_name, html_url from github_repositories where full_name in (${credentials.repositories.map((_, at) => `$${at + 1}`).join(", ")})`,
    [...credentials.repositories],
  );
  for (const row of rows) {
    let host: string;
    try {
      host = new URL(row.html_url).host.toLowerCase();
    } catch {
      continue;
    }
    if (host !== "github.com") throw new Error(missingApiBaseText(row.full_name, host));
  }
}

/**
 * Once per page, before its first run: a run left "running" belongs to a
 * process (or page) that is gone.
 */
function closeRunsOfEarlierProcesses(env: SyncEnvironment, memory: SyncMemory, database: Database): Promise<void> {
  memory.interruptedClosed ??= writeMutex(database, () => closeInterruptedRuns(database, toIsoTime(env.now()))).catch(
    (error: unknown) => {
      memory.interruptedClosed = undefined;
      env.warn("Could not close the sync runs an earlier start left running:", errorText(error));
    },
  );
  return memory.interruptedClosed;
}

/** One run: listing, refresh, ingest, memberships and records, in that order. */
async function executeGithubSync(
  env: SyncEnvironment,
  memory: SyncMemory,
  context: RunContext,
): Promise<GithubSyncOutcome> {
  const { database, credentials } = context;
  const source = env.createSource({
    token: credentials.token,
    repositories: credentials.repositories,
    apiBaseUrl: credentials.apiBaseUrl,
  });

  await closeRunsOfEarlierProcesses(env, memory, database);
  const runId = env.newRunId();
  // A store that cannot take the run's row cannot record its failure either:
  // the failure itself is all there is to tell (the host's sentence names the folder).
  await writeMutex(database, () => insertSyncRun(database, runId, toIsoTime(env.now()))).catch((error: unknown) => {
    env.logFailure?.(`The sync could not write its run row: ${errorText(error)}`);
    throw error;
  });

  const run: Run = {
    ...context,
    runId,
    filter: (context.githubSearchQuery ?? "").trim(),
    counters: emptyCounters(),
    notRefreshed: [],
  };
  try {
    const pullRequestIds = await ingestRun(env, run, source);
    return await recordSuccess(env, memory, run, pullRequestIds);
  } catch (error) {
    throw await recordFailure(env, memory, run, error);
  }
}

/**
 * The listing, the refresh and the memberships, stored under the write lock
 * as one pass; resolves with the ids of the pull requests listed, in order.
 */
async function ingestRun(env: SyncEnvironment, run: Run, source: PullRequestSource): Promise<string[]> {
  const { database, credentials, filter, counters } = run;
  const searchMode = filter !== "";
  const known = await loadKnownPullRequests(database);
  // The snapshots are stored as they arrive, in listing order, while the
  // rest is still being fetched; the listing's result then confirms them.
  const listing = listAsArriving(source, filter, known);
  const viewerLogin = await tokenLoginOf(source, credentials, env.warn);

  const ingestTime = toIsoTime(env.now());
  const queue = createIngestQueue(database, { viewerLogin, now: env.now });
  const ingest = countedIngest(queue, known, run);
  await writeMutex(database, async () => {
    try {
      // Nothing is written before the listing has brought something: a
      // listing that fails leaves the store as it was.
      await progress(listing, queue, 0);
      if (listing.arrived.length === 0) await listing.result;
      for (const row of [
        localProfileRow({ login: viewerLogin, displayName: viewerLogin, time: ingestTime }),
        defaultBoardRow(ingestTime),
      ]) {
        await database.execute(row.query, row.values);
      }
      const listed = await storeAsListed(listing, queue, ingest, counters);
      if (!searchMode) {
        const refreshed = await refreshKnownOpenPullRequests(database, source, listed, { warn: env.warn });
        counters.scannedPullRequests = listed.length + refreshed.length;
        await ingest.ingestSome(refreshed);
        await queue.drain();
      }
      if (searchMode)
        await rewriteFilterMemberships(
          database,
          credentials,
          filter,
          ingest.pullRequestIds,
          ingestTime,
          listing.matchedCount(),
        );
    } catch (error) {
      // No batch may still be running once the lock is given back.
      await queue.idle();
      // The run row counts what the listing found, also after a failed ingest.
      const listed = await listing.done;
      if (listed && counters.scannedPullRequests === 0) counters.scannedPullRequests = listed.length;
      throw error;
    }
  });
  return ingest.pullRequestIds;
}

/** Resolves on the next arrival (or the listing's end), or when the batch in flight is stored. */
function progress(listing: ArrivingListing, queue: IngestQueue, seen: number): Promise<void> {
  return Promise.race([listing.next(seen), ...(queue.busy() ? [queue.idle()] : [])]);
}

type IngestQueue = ReturnType<typeof createIngestQueue>;

/** The ingest of one run: what it stores is counted in the run's counters, and every listed id kept in order. */
interface CountedIngest {
  readonly pullRequestIds: string[];
  /**
   * Hands the changed snapshots to the queue; resolves once their last batch
   * has been sent, so the next ones are read and planned meanwhile.
   */
  ingestSome(snapshots: readonly PullRequestSnapshot[]): Promise<void>;
}

function countedIngest(queue: IngestQueue, known: KnownPullRequests, run: Run): CountedIngest {
  const { counters, notRefreshed } = run;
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
  // Counted as each group is stored, so a failed run's row holds what was kept.
  const ingestSome = async (snapshots: readonly PullRequestSnapshot[]) => {
    let at = 0;
    const skipUnchanged = () => {
      for (let next = snapshots[at]; next && isUnchangedEntry(next); next = snapshots[++at]) count(next);
    };
    // In listing order with what was handed on before, which may still be being stored.
    queue.after(skipUnchanged);
    const changed = snapshots.filter((snapshot): snapshot is FullPullRequestSnapshot => !isUnchangedEntry(snapshot));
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
  return { pullRequestIds, ingestSome };
}

/**
 * Stores the snapshots as they arrive, then whatever the listing did not hand
 * on early (search mode), in its order; resolves with the listing once all of
 * it is stored.
 */
async function storeAsListed(
  listing: ArrivingListing,
  queue: IngestQueue,
  ingest: CountedIngest,
  counters: SyncCounters,
): Promise<PullRequestSnapshot[]> {
  const { arrived } = listing;
  let stored = 0;
  for (;;) {
    const waiting = arrived.length - stored;
    // While a batch is being stored, arrivals gather into one bigger group.
    if (waiting > 0 && (waiting >= ingestGroupLimits.pullRequests || !queue.busy() || listing.settled())) {
      const taken = arrived.slice(stored);
      stored = arrived.length;
      await ingest.ingestSome(taken);
      continue;
    }
    if (listing.settled() && waiting === 0) break;
    await progress(listing, queue, arrived.length);
  }
  const listed = await listing.result;
  counters.scannedPullRequests = listed.length;
  await ingest.ingestSome(listed.slice(stored));
  await queue.drain();
  return listed;
}

/**
 * Closes the run row as succeeded (with the sentence of what was not
 * refreshed, if anything), writes the success records and remembers them.
 */
async function recordSuccess(
  env: SyncEnvironment,
  memory: SyncMemory,
  run: Run,
  pullRequestIds: string[],
): Promise<GithubSyncOutcome> {
  const { database, credentials, fingerprint, runId, counters, notRefreshed } = run;
  const searchMode = run.filter !== "";
  // Not a plain success: the row keeps the sentence of what was not refreshed.
  const partly =
    notRefreshed.length === 0
      ? null
      : partialSyncSentence(
          notRefreshed.length,
          failureReason(describeGithubFailure(notRefreshed[0], { apiBaseUrl: credentials.apiBaseUrl })),
        );
  if (partly) env.logFailure?.(`${partly} ${errorText(notRefreshed[0])}`);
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
  memory.syncFailureCache.delete(fingerprint);
  memory.syncSuccessCache.set(fingerprint, scope ? { finishedAtMs, scope } : { finishedAtMs });
  return { ...(scope ? { scope } : {}), didSync: true, hasCredentials: true };
}

/**
 * Gives the failure its sentence, records it and closes the run row as
 * failed, waiting at most `failureRecordWaitMs` for that, and remembers it so
 * the gate raises it again while it is fresh. Answers what the run fails
 * with: the sentence, the client's error as its cause.
 */
async function recordFailure(
  env: SyncEnvironment,
  memory: SyncMemory,
  run: Run,
  error: unknown,
): Promise<GithubSyncError> {
  const { database, credentials, fingerprint, runId, counters, filter } = run;
  // The run row keeps the failure's sentence, nothing as null.
  const raw = error === null || error === undefined ? null : errorText(error);
  const answeredBefore = await getSetting(database, syncSuccessKey(fingerprint)).then(
    (stored) => stored !== undefined,
    () => false,
  );
  const failure = isDiskFull(error)
    ? diskFullFailure(counters.ingestedPullRequests, await env.dataFolder?.().catch(() => undefined))
    : describeGithubFailure(error, { apiBaseUrl: credentials.apiBaseUrl, answeredBefore });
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
  const raised = new GithubSyncError(failure, error);
  memory.syncFailureCache.set(fingerprint, { failedAtMs: env.now(), error: raised });
  return raised;
}

function requestOf(request: SyncRequest | undefined): SyncRequest {
  const query = request?.githubSearchQuery;
  return {
    ...(typeof query === "string" ? { githubSearchQuery: query } : {}),
    ...(request?.force === true ? { force: true } : {}),
  };
}
