// What the data layer takes from outside. The data-layer module makes one per
// page and binds every operation factory to it; tests make their own.

import type { HostCall } from "../host/shell";
import type { Clock } from "../turn/time";
import type { Database } from "./database";
import type { VaultClient } from "./vault";

export interface DataEnvironment {
  /** The page's one database handle. */
  readonly database: () => Promise<Database>;
  readonly vault: VaultClient;
  /** Where requests to GitHub and the model providers go. */
  readonly fetch: typeof globalThis.fetch;
  /**
   * Where the GitHub client's requests go when it is not `fetch`: in the app,
   * the host's HTTP plugin (kept connections, no HTTP cache).
   */
  readonly githubFetch?: typeof globalThis.fetch;
  readonly now: Clock;
  readonly hostCall: HostCall;
}
