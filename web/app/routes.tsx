// The four routes, children of the root route whose component is the frame.
// The dashboard is the first paint's view; the other three are chunks of their
// own, loaded when their route is first entered (the router waits for the
// chunk before it shows the route).
import {
  createRootRoute,
  createRoute,
  createRouter,
  lazyRouteComponent,
  type RouterHistory,
} from "@tanstack/react-router";
import { DashboardPage } from "../views/dashboard/dashboard-page";
import { RootLayout } from "./root-layout";

export const rootRoute = createRootRoute({ component: RootLayout });

export const dashboardRoute = createRoute({ getParentRoute: () => rootRoute, path: "/", component: DashboardPage });

export const pullRequestDetailRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/pull-requests/$pullRequestId",
  component: lazyRouteComponent(
    () => import("../views/pull-request/pull-request-detail-page"),
    "PullRequestDetailPage",
  ),
});

export const onboardingRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/onboarding",
  component: lazyRouteComponent(() => import("../views/onboarding/onboarding-page"), "OnboardingPage"),
});

export const settingsRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/settings",
  component: lazyRouteComponent(() => import("../views/settings/settings-page"), "SettingsPage"),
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
