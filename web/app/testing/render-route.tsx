// Renders the app at a path with a hand-made data layer, the way the views
// meet it: through the wrappers, the query cache and the router.
import { QueryClientProvider } from "@tanstack/react-query";
import { RouterProvider, createMemoryHistory } from "@tanstack/react-router";
import { render } from "@testing-library/react";
import { standInDataLayer } from "../../data-layer/testing/stand-in-layer";
import type { DataLayer } from "../../data-layer/module";
import { createQueryClient } from "../../hooks/query-client";
import { createAppRouter } from "../routes";
// The page loads these views on first use; importing them here keeps a test's
// first visit from waiting on their transform.
import "../../views/onboarding/onboarding-page";
import "../../views/pull-request/pull-request-detail-page";
import "../../views/settings/settings-page";
import "../../views/markdown/markdown";

export type FakeLayer = Partial<Record<keyof DataLayer, (...args: never[]) => unknown>>;

const idle: FakeLayer = {
  getDesktopStoreNotice: async () => undefined,
  syncDesktopGithubData: async () => ({ status: "no-credentials" }),
  getDesktopSyncStatus: async () => ({}),
  getDesktopOnboardingState: async () => ({ version: 1 }),
  getDesktopGithubSettingsStatus: async () => ({ repositories: [], tokenConfigured: false, storage: "stronghold" }),
};

export function renderRoute(path: string, layer: FakeLayer) {
  standInDataLayer({ ...idle, ...layer } as unknown as Partial<DataLayer>);
  const router = createAppRouter(createMemoryHistory({ initialEntries: [path] }));
  const queryClient = createQueryClient();
  const view = render(
    <QueryClientProvider client={queryClient}>
      <RouterProvider router={router} />
    </QueryClientProvider>,
  );
  return { router, queryClient, ...view };
}
