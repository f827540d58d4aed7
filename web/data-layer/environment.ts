// The page's data-layer environment, made once: the one database handle, the
// vault client over the host, fetch, the system clock and the host-call edge.
// The data-layer module binds its operations to it; in automation mode the
// end-to-end tests reach it through the test hooks.

import { openDatabase } from "../store/open";
import type { DataEnvironment } from "../store/environment";
import { createVaultClient, hostVault } from "../store/vault";
import { systemClock } from "../turn/time";
import { createHostFetch } from "../github/host-fetch";
import { hostCall, isDesktopShell } from "../host/shell";
import { githubApiBaseHandover, listenToGithubApiBase } from "../store/settings";

// Bindings stay calls rather than captured values: the data-layer chunk and
// the entry chunk import each other, so a value read while the chunks are
// still being evaluated could be undefined.
export const dataEnvironment: DataEnvironment = {
  database: () => openDatabase(),
  vault: createVaultClient(hostVault(hostCall)),
  fetch: (input, init) => globalThis.fetch(input, init),
  // In the app, GitHub's requests go through the host: kept connections (the
  // web view opens a new TLS connection for every POST), no HTTP cache (a
  // forced sync must see GitHub's current answers), redirects only within the
  // request's origin.
  ...(isDesktopShell() ? { githubFetch: createHostFetch() } : {}),
  now: systemClock,
  hostCall,
};

// The host's origin rule follows the saved API base, handed over at every read
// and write of the settings rather than read by the host from the database.
if (isDesktopShell()) listenToGithubApiBase(githubApiBaseHandover(hostCall));
