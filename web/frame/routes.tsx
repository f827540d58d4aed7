// The four routes, children of the root route whose component is the frame.
import { createRootRoute, createRoute, createRouter, type RouterHistory } from "@tanstack/react-router";
import { DashboardPage } from "../views/dashboard/dashboard-page";
import { OnboardingPage } from "../views/onboarding/onboarding-page";
import { PullRequestDetailPage } from "../views/pull-request/pull-request-detail-page";
import { SettingsPage } from "../views/settings/settings-page";
import { RootLayout } from "./root-layout";

export const rootRoute = createRootRoute({ component: RootLayout });

export const dashboardRoute = createRoute({ getParentRoute: () => rootRoute, path: "/", component: DashboardPage });

export const pullRequestDetailRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/pull-requests/$pullRequestId",
  component: PullRequestDetailPage,
});

export const onboardingRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/onboarding",
  component: OnboardingPage,
});

export const settingsRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/settings",
  component: SettingsPage,
});

export const routeTree = rootRoute.addChildren([
  dashboardRoute,
  pullRequestDetailRoute,
  onboardingRoute,
  settingsRoute,
]);

/** Browser history by default; tests pass a memory history. */
export function createAppRouter(history?: RouterHistory) {
  return createRouter({ routeTree, ...(history ? { history } : {}) });
}

declare module "@tanstack/react-router" {
  interface Register {
    router: ReturnType<typeof createAppRouter>;
  }
}
