// What the data layer takes from outside. The data-layer module makes one per
// page and binds every operation factory to it; tests make their own.

import type { HostPort } from "../host/shell";
import type { Clock } from "../turn/time";
import type { Database } from "./database";
import type { VaultClient } from "./vault";

export interface DataEnvironment {
  /** The page's one database handle. */
  readonly database: () => Promise<Database>;
  readonly vault: VaultClient;
  /** Where requests to the model providers go, and GitHub's outside the app. */
  readonly fetch: typeof globalThis.fetch;
  readonly now: Clock;
  /** The page's one way to the host; inside the app GitHub's requests go through it too. */
  readonly host: HostPort;
}
