// The frame around every view: the header bar, the error line when the local
// state cannot be loaded, the redirect to onboarding while no token is
// configured, and the background work that lives as long as the page.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Link, Outlet, useNavigate, useRouterState } from "@tanstack/react-router";
import { RotateCcw, Settings } from "lucide-react";
import { useEffect, useRef, type MouseEvent as ReactMouseEvent, type RefObject } from "react";
import { useBackgroundAiGeneration } from "../hooks/use-background-ai-generation";
import { useGithubSyncScheduler } from "../hooks/sync/use-github-sync-scheduler";
import { useAutomaticCodeReview } from "../hooks/use-automatic-code-review";
import { CodeReviewRunnerProvider, getCodeReviewRunner } from "../hooks/use-code-review-runner";
import { useTrayIntegration } from "../hooks/use-tray-integration";
import { Button } from "../views/kit";
import { mergeClassNames } from "../edge/class-names";
import { GithubWebOriginProvider } from "../hooks/github-web-origin";
import { Logo } from "./logo";
import { githubSettingsQuery, onboardingStateQuery, storeNoticeQuery } from "../hooks/queries";
import { StoreDamageLine, StoreFailureView, StoreNoticeLine, useStoreDamage } from "../views/startup/store-status";
import { failureSentence } from "../edge/errors";

export const loadErrorFallbackText = "Could not load local app state.";

const pathsWithoutRedirect = new Set(["/onboarding", "/settings"]);

export function shouldRedirectToOnboarding({
  pathname,
  tokenConfigured,
  isLoading,
}: {
  pathname: string;
  tokenConfigured: boolean | undefined;
  isLoading: boolean;
}): boolean {
  return !isLoading && tokenConfigured !== true && !pathsWithoutRedirect.has(pathname);
}

/**
 * After a route change the new view starts at its top and its heading takes
 * the focus, so neither a reader nor the keyboard is left halfway down the
 * page that was there before. The heading may come a little later than the
 * route (a view that loads first), so it is waited for a short while.
 */
function useFocusOnRouteChange(pathname: string): RefObject<HTMLElement | null> {
  const main = useRef<HTMLElement>(null);
  const shown = useRef(pathname);
  useEffect(() => {
    if (shown.current === pathname) return;
    shown.current = pathname;
    const container = main.current;
    if (!container) return;
    container.scrollTop = 0;
    let focused: HTMLElement | undefined;
    const focusHeading = () => {
      // Once a heading has the focus, only its loss counts (the view that was there
      // may still have been on its way out); a user who moved on is left alone.
      const active = document.activeElement;
      if (focused && active !== null && active !== document.body) return;
      const heading = container.querySelector<HTMLElement>("h1");
      if (!heading) return;
      if (!heading.hasAttribute("tabindex")) heading.setAttribute("tabindex", "-1");
      heading.focus({ preventScroll: true });
      container.scrollTop = 0;
      focused = heading;
    };
    focusHeading();
    const observer = new MutationObserver(focusHeading);
    const stop = () => {
      observer.disconnect();
      clearTimeout(timer);
    };
    const timer = setTimeout(stop, 3_000);
    observer.observe(container, { childList: true, subtree: true });
    return stop;
  }, [pathname]);
  return main;
}

/**
 * Whatever takes the focus is brought into view: focus traps and scripted
 * moves focus without scrolling (a dialog's wrap-around lands on a control
 * scrolled out of sight), and a keyboard user must see where they are.
 */
function useFocusedElementInView() {
  useEffect(() => {
    const reveal = (event: FocusEvent) => {
      const target = event.target;
      // jsdom has no scrolling.
      if (!(target instanceof HTMLElement) || target === document.body || !("scrollIntoView" in target)) return;
      // A frame later, so a view that places what it focuses (a centred jump) has done so.
      requestAnimationFrame(() => {
        if (document.activeElement !== target) return;
        const box = target.getBoundingClientRect();
        if (box.top < 0 || box.left < 0 || box.bottom > innerHeight || box.right > innerWidth)
          target.scrollIntoView({ block: "nearest", inline: "nearest" });
      });
    };
    document.addEventListener("focusin", reveal);
    return () => document.removeEventListener("focusin", reveal);
  }, []);
}

/**
 * Marks the document while the keyboard is in use (a key pressed since the
 * last pointer press): a heading the route focuses shows its ring only then,
 * the way :focus-visible treats a control.
 */
function useKeyboardModality() {
  useEffect(() => {
    const root = document.documentElement;
    const key = (event: KeyboardEvent) => {
      if (!event.ctrlKey && !event.metaKey && !event.altKey) root.dataset.keyboard = "";
    };
    const pointer = () => delete root.dataset.keyboard;
    document.addEventListener("keydown", key, true);
    document.addEventListener("pointerdown", pointer, true);
    return () => {
      document.removeEventListener("keydown", key, true);
      document.removeEventListener("pointerdown", pointer, true);
    };
  }, []);
}

export const skipToBoardText = "Skip to the board";

/**
 * The first Tab stop of the dashboard: past the top bar, the header and the
 * board filter to the board itself (its filters, then its cards). Hidden until
 * it has the focus. Without a board (empty or still loading) it goes to the
 * page's heading.
 */
function SkipToBoardLink() {
  const skip = (event: ReactMouseEvent<HTMLAnchorElement>) => {
    event.preventDefault();
    const target = document.getElementById("board") ?? document.querySelector<HTMLElement>("main h1");
    if (!target) return;
    if (!target.hasAttribute("tabindex")) target.setAttribute("tabindex", "-1");
    target.focus({ preventScroll: true });
    target.scrollIntoView?.({ block: "start" });
  };
  return (
    <a
      href="#board"
      onClick={skip}
      className="sr-only rounded-md bg-background px-3 py-1.5 text-xs font-medium text-foreground outline-none focus:not-sr-only focus:absolute focus:top-2 focus:left-2 focus:z-20 focus-visible:ring-[3px] focus-visible:ring-ring"
    >
      {skipToBoardText}
    </a>
  );
}

export function RootLayout() {
  const runner = getCodeReviewRunner();
  useGithubSyncScheduler();
  useBackgroundAiGeneration();
  useAutomaticCodeReview(runner);
  useTrayIntegration();

  const pathname = useRouterState({ select: (state) => state.location.pathname });
  const main = useFocusOnRouteChange(pathname);
  useFocusedElementInView();
  useKeyboardModality();
  const navigate = useNavigate();
  const onboarding = useQuery(onboardingStateQuery());
  const github = useQuery(githubSettingsQuery());
  const store = useQuery(storeNoticeQuery());
  const damage = useStoreDamage();

  const hasLoadError = onboarding.isError || github.isError;
  const loadError = onboarding.isError ? onboarding.error : github.error;
  const showErrorLine = hasLoadError && !store.isError && !pathsWithoutRedirect.has(pathname);
  const tokenConfigured = github.data?.tokenConfigured;
  // A store that did not open says so itself: no view of its missing state is shown instead.
  const isLoading = onboarding.isLoading || github.isLoading || store.isLoading || store.isError;
  const isFetching = onboarding.isFetching || github.isFetching;

  useEffect(() => {
    if (shouldRedirectToOnboarding({ pathname, tokenConfigured, isLoading })) void navigate({ to: "/onboarding" });
  }, [pathname, tokenConfigured, isLoading, navigate]);

  // One Retry for the whole page: the view's failed reads are tried again too,
  // so a broken store is never reported twice with two buttons.
  const queryClient = useQueryClient();
  const retry = () => {
    void onboarding.refetch();
    void github.refetch();
    void queryClient.refetchQueries({ type: "active", predicate: (query) => query.state.status === "error" });
  };

  return (
    <div className="flex h-screen flex-col">
      {/* Before the header, which the start page draws the same before the app is loaded. */}
      {pathname === "/" ? <SkipToBoardLink /> : null}
      <header className="relative z-10 flex h-12 shrink-0 items-center border-b bg-white px-[30px] text-xs text-muted-foreground">
        <Link
          to="/"
          aria-label="Kestrova home"
          className="flex min-w-0 flex-1 items-center rounded-md font-medium text-foreground outline-none focus-visible:ring-[3px] focus-visible:ring-ring"
        >
          <Logo />
        </Link>
        <Link
          to="/settings"
          className="ml-4 inline-flex h-8 items-center gap-1.5 rounded-md border px-2.5 text-xs font-medium text-foreground transition-colors hover:bg-muted focus-visible:border-ring focus-visible:ring-[3px] focus-visible:ring-ring focus-visible:outline-none"
        >
          <Settings className="size-3.5" aria-hidden="true" />
          Settings
        </Link>
      </header>
      <main ref={main} className="min-h-0 flex-1 overflow-y-auto bg-card">
        {damage ? <StoreDamageLine sentence={damage} /> : null}
        {store.data ? <StoreNoticeLine notice={store.data} /> : null}
        {showErrorLine ? (
          <div
            role="alert"
            className="flex w-full items-center justify-between gap-3 border-b border-destructive/20 bg-destructive/5 px-[30px] py-3 text-sm text-destructive"
          >
            <span>{failureSentence(loadError, loadErrorFallbackText)}</span>
            <Button variant="outline" className="h-8 text-xs" disabled={isFetching} onClick={retry}>
              <RotateCcw className={mergeClassNames("size-3.5", isFetching && "animate-spin")} aria-hidden="true" />
              Retry
            </Button>
          </div>
        ) : null}
        {store.isError ? (
          <StoreFailureView error={store.error} />
        ) : (
          <CodeReviewRunnerProvider runner={runner}>
            <GithubWebOriginProvider>
              <Outlet />
            </GithubWebOriginProvider>
          </CodeReviewRunnerProvider>
        )}
      </main>
    </div>
  );
}
