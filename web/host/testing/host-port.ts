// A host port over a stand-in of the bridge's invoke, for tests: available,
// its failures turned into Errors as the page's own port turns them.
import { createHostPort, type HostInvoke, type HostPort } from "../shell";

export function hostPortOver(invoke: HostInvoke): HostPort {
  return createHostPort(() => ({ invoke }));
}

/** No host at all, as in a plain browser: every call fails with the shell's sentence. */
export const noHostPort: HostPort = createHostPort(() => undefined);
