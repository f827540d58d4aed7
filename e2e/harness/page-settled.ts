// The page at rest after a navigation: its root queries (and whatever redirect
// they decide) have answered, nothing is fetched or written, and the path held
// over two frames. Tests read the path the app chose, or start their own steps,
// only then: a fixed wait after a load races the load on a busy machine.
import type { RunningApp } from "./app";
import { waitFor } from "./processes";

/** Answers the path the page settled on. */
export function waitForPageSettled(app: RunningApp, timeoutMs = 60_000): Promise<string> {
  return waitFor(
    () =>
      app.run<string | null>(
        `const { queryClient } = await test.queryClient();
         const busy = () => queryClient.isFetching() > 0 || queryClient.isMutating() > 0;
         const before = location.pathname;
         if (busy()) return null;
         for (let frame = 0; frame < 2; frame += 1) await new Promise((resolve) => requestAnimationFrame(resolve));
         return !busy() && location.pathname === before ? before : null;`,
      ),
    "the page at rest",
    timeoutMs,
  );
}
