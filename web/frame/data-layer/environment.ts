// The page's data-layer environment, made once: the one database handle, the
// vault client over the host, fetch, the system clock and the host-call edge.
// The data-layer module binds its operations to it; in automation mode the
// end-to-end tests reach it through the test hooks.

import { openDatabase } from "../../store/open";
import type { DataEnvironment } from "../../store/environment";
import { createVaultClient, hostVault } from "../../store/vault";
import { systemClock } from "../../turn/time";
import { createHostFetch } from "../../github/host-fetch";
import { hostCall, isDesktopShell } from "../shell";

// Bindings stay calls rather than captured values: the data-layer chunk and
// the entry chunk import each other, so a value read while the chunks are
// still being evaluated could be undefined.
export const dataEnvironment: DataEnvironment = {
  database: () => openDatabase(),
  vault: createVaultClient(hostVault(hostCall)),
  // In the app, HTTPS goes through the host: kept connections, no HTTP cache,
  // redirects only within the request's origin.
  fetch: isDesktopShell() ? createHostFetch() : (input, init) => globalThis.fetch(input, init),
  now: systemClock,
  hostCall,
};
