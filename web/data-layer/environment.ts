// The page's data-layer environment, made once: the one database handle, the
// vault client over the host, fetch, the system clock and the host port.
// The data-layer module binds its operations to it; in automation mode the
// end-to-end tests reach it through the test hooks.

import { shareOpening } from "../store/database";
import { openHostDatabase, type OpenReport } from "../store/open";
import type { DataEnvironment } from "../store/environment";
import { createVaultClient, hostVault } from "../store/vault";
import { systemClock } from "../turn/time";
import { pageHost } from "../edge/shell";
import { githubApiBaseHandover, listenToGithubApiBase } from "../store/settings";

/** What this page's open sequence repaired, told by the store notice. */
export const openReport: OpenReport = { remadeTables: [] };

// The page's one database handle, kept until the page reloads.
const openDatabase = shareOpening(() => openHostDatabase(pageHost, openReport));

// Bindings stay calls rather than captured values: the data-layer chunk and
// the entry chunk import each other, so a value read while the chunks are
// still being evaluated could be undefined.
export const dataEnvironment: DataEnvironment = {
  database: () => openDatabase(),
  vault: createVaultClient(hostVault(pageHost.call)),
  fetch: (input, init) => globalThis.fetch(input, init),
  now: systemClock,
  host: pageHost,
};

// The host's origin rule follows the saved API base, handed over at every read
// and write of the settings rather than read by the host from the database.
if (pageHost.available()) listenToGithubApiBase(githubApiBaseHandover(pageHost.call));
