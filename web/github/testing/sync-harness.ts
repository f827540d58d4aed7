// Everything a sync test needs around the engine: a real SQLite database, the
// fake GitHub, the page's vault client over the fake vault host, a clock the
// test moves, and the warnings the engine wrote.

import type { GithubTransport } from "../client";
import { hostPortOver, noHostPort } from "../../edge/testing/host-port";
import { FakeVaultHost } from "../../store/testing/fake-vault-host";
import { createVaultClient, hostVault, type VaultClient } from "../../store/vault";
import type { Database } from "../../store/database";
import type { DataEnvironment } from "../../store/environment";
import { createSettingsOperations, writeGithubSettings, type SettingsOperations } from "../../store/settings";
import { openTestDatabase } from "../../store/testing/node-database";
import { errorText } from "../../store/values";
import { GithubSyncError } from "../github-failure";
import { createPullRequestSource } from "../source";
import {
  createSyncEngine,
  syncEnvironmentOf,
  type SyncEngine,
  type SyncEnvironment,
  type SyncRequest,
  type SyncResult,
} from "../sync";
import { createFakeGithub, type FakeGithub, type FakeGithubOptions } from "./fake-github";

/** 2024-01-20T00:00:00Z: the fake's pull requests are from the first days of 2024. */
export const harnessStartMs = Date.UTC(2024, 0, 20);

export interface SyncRunRow {
  id: string;
  tracked_repository_id: string | null;
  credential_ref_id: string | null;
  source: string;
  status: string;
  scanned_pull_requests: number;
  ingested_pull_requests: number;
  ingested_reviews: number;
  ignored_pull_requests: number;
  error: string | null;
  started_at: string;
  finished_at: string | null;
}

export interface ClosableDatabase extends Database {
  close(): void;
}

export interface HarnessOptions {
  /** The store, opened and migrated; a fresh better-sqlite3 database in memory unless given. */
  readonly open?: () => Promise<ClosableDatabase>;
  readonly fake?: FakeGithubOptions;
  /** A fake to share between harnesses, so that their stores can be compared row for row. */
  readonly fakeGithub?: FakeGithub;
  /** Wraps the test database, e.g. to make statements fail. */
  readonly wrapDatabase?: (database: ClosableDatabase) => Database;
  readonly transport?: GithubTransport;
  readonly environment?: Partial<SyncEnvironment>;
}

export interface GithubSetup {
  readonly repositories: string[];
  readonly viewerLogin?: string;
  readonly apiBaseUrl?: string;
  /** Stored in the vault; the fake's token unless given. Null stores none. */
  readonly token?: string | null;
}

export interface Held {
  /** Resolves when the first request has reached the fake. */
  readonly reached: Promise<void>;
  release(): void;
}

/**
 * Answers `fetch` for requests the test wants to answer itself; undefined
 * passes the request on to the fake.
 */
export type Interceptor = (request: Request) => Response | undefined;

export class SyncHarness {
  readonly vault = new FakeVaultHost();
  readonly warnings: unknown[][] = [];
  nowMs = harnessStartMs;
  interceptor: Interceptor | undefined;
  database!: Database;
  raw!: ClosableDatabase;

  // The page: its vault client, sync engine and settings operations, made anew at each load.
  vaultClient!: VaultClient;
  engine!: SyncEngine;
  settings!: SettingsOperations;

  constructor(
    readonly fake: FakeGithub,
    private readonly options: HarnessOptions = {},
  ) {}

  static async create(options: HarnessOptions = {}): Promise<SyncHarness> {
    const harness = new SyncHarness(options.fakeGithub ?? createFakeGithub(options.fake), options);
    harness.raw = await (options.open ?? openTestDatabase)();
    harness.database = options.wrapDatabase ? options.wrapDatabase(harness.raw) : harness.raw;
    harness.load();
    return harness;
  }

  private load(): void {
    const { options } = this;
    const database = () => Promise.resolve(this.database);
    const now = () => this.nowMs;
    this.vaultClient = createVaultClient(hostVault(hostPortOver(this.vault.invoke).call));
    const fakeFetch = this.fake.fetch;
    const fetch: typeof globalThis.fetch = async (input, init) => {
      const answer = this.interceptor?.(new Request(input, init));
      return answer ?? fakeFetch(input, init);
    };
    const environment: DataEnvironment = {
      database,
      vault: this.vaultClient,
      fetch,
      now,
      host: noHostPort,
    };
    this.engine = createSyncEngine({
      ...syncEnvironmentOf(environment),
      // A transport of its own per run: the throttling's search pacing (one
      // search per two seconds) would otherwise slow every filtered test.
      createSource: (sourceOptions) =>
        createPullRequestSource({
          ...sourceOptions,
          transport: this.fake.transport({ fetch, ...options.transport }),
          now,
        }),
      warn: (...parts) => this.warnings.push(parts),
      ...options.environment,
    });
    this.settings = createSettingsOperations({
      ...environment,
      onGithubSettingsChanged: this.engine.forgetRecentSyncs,
    });
  }

  async configure(setup: GithubSetup): Promise<void> {
    await writeGithubSettings(
      this.raw,
      {
        repositories: setup.repositories,
        viewerLogin: setup.viewerLogin,
        apiBaseUrl: setup.apiBaseUrl,
        tokenConfigured: setup.token !== null,
        ...(setup.token === null ? {} : { tokenStorage: "stronghold" as const }),
      },
      new Date(this.nowMs),
    );
    if (setup.token !== null) await this.vaultClient.writeGithubToken(this.raw, setup.token ?? this.fake.token);
  }

  sync(request?: SyncRequest): Promise<SyncResult> {
    return this.engine.syncDesktopGithubData(request);
  }

  advance(ms: number): void {
    this.nowMs += ms;
  }

  /** A page reload: the engine's memories and the vault client start over; the store and the vault stay. */
  reload(): void {
    this.load();
  }

  /** Holds every request at the fake until released. */
  hold(): Held {
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    let reached!: () => void;
    const reachedPromise = new Promise<void>((resolve) => (reached = resolve));
    this.fake.hooks.before = async () => {
      reached();
      await gate;
    };
    return {
      reached: reachedPromise,
      release: () => {
        this.fake.hooks.before = undefined;
        release();
      },
    };
  }

  /**
   * Waits until GitHub has answered every request and no new one arrived for
   * a while: a failed run's parallel work (other listings, their retries and
   * fact fetches) runs on after the run itself has failed.
   */
  async idle(quietMs = 50): Promise<void> {
    for (;;) {
      const seen = this.fake.requests.length;
      await new Promise((resolve) => setTimeout(resolve, quietMs));
      const answered = this.fake.requests.every((request) => request.status !== undefined);
      if (answered && this.fake.requests.length === seen) return;
    }
  }

  runs(): Promise<SyncRunRow[]> {
    return this.raw.select<SyncRunRow>("select * from sync_runs order by started_at, rowid");
  }

  async setting(key: string): Promise<string | undefined> {
    const rows = await this.raw.select<{ value_json: string }>("select value_json from app_settings where key = $1", [
      key,
    ]);
    return rows[0]?.value_json;
  }

  async pullRequestStates(): Promise<Record<string, { state: string; merged_at: string | null }>> {
    const rows = await this.raw.select<{ full_name: string; number: number; state: string; merged_at: string | null }>(
      `select r.full_name, p.number, p.state, p.merged_at
from pull_requests p join github_repositories r on r.id = p.repository_id`,
    );
    return Object.fromEntries(
      rows.map((row) => [`${row.full_name}#${row.number}`, { state: row.state, merged_at: row.merged_at }]),
    );
  }

  close(): void {
    this.raw.close();
  }
}

/** A 200 answer with a JSON content type and the given body text, as a broken proxy might send. */
export function jsonTextAnswer(body: string, status = 200): Response {
  return new Response(body, { status, headers: { "content-type": "application/json; charset=utf-8" } });
}

/**
 * The outcome of a sync call as a value: its status, or the failure's text,
 * for a failed run the client's own (the cause of its sentence).
 */
export async function settle(call: Promise<SyncResult>): Promise<string> {
  try {
    return (await call).status;
  } catch (error) {
    return `error: ${errorText(error instanceof GithubSyncError ? error.cause : error)}`;
  }
}
