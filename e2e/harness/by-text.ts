import { waitFor } from "./processes";
import type { Element, Session } from "./webdriver";

/** The first element of that tag whose text (or label) is exactly `text`, once it exists and holds still. */
export async function elementByText(session: Session, tag: string, text: string): Promise<Element> {
  return waitFor(async () => {
    const marker = `e2e-${Math.random().toString(36).slice(2)}`;
    const marked = await session.execute<boolean | undefined>(
      `const [tag, text, marker] = arguments;
       const found = [...document.querySelectorAll(tag)].find((e) => e.textContent.trim() === text || e.labels?.[0]?.textContent.trim() === text);
       if (!found) return undefined;
       found.setAttribute('data-e2e', marker);
       return true;`,
      [tag, text, marker],
    );
    if (!marked) return undefined;
    // A re-render may have replaced the element meanwhile: look again.
    return session.findElement(`[data-e2e="${marker}"]`).catch(() => undefined);
  }, `${tag} "${text}"`);
}

/** Clicks that element, or types into it. */
export async function useByText(session: Session, tag: string, text: string, typed?: string): Promise<void> {
  const element = await elementByText(session, tag, text);
  await (typed === undefined ? element.click() : element.type(typed));
}

/** The text of the page's main heading. */
export const mainHeading = (session: Session) =>
  session.execute<string>("return document.querySelector('main h1')?.textContent ?? '';");

/** Waits until the page's main heading reads `text`. */
export const waitForHeading = (session: Session, text: string, what: string) =>
  waitFor(async () => ((await mainHeading(session)) === text ? true : undefined), what);

/**
 * A first run's setup: skips the intro slides, fills the GitHub form for an
 * Enterprise API base and presses "Save and sync". `look` runs on the first slide.
 */
export async function saveOnboardingSetup(
  session: Session,
  setup: { token: string; repositories: string; apiBaseUrl: string },
  look: () => Promise<void> = async () => {},
): Promise<void> {
  await waitForHeading(session, "An AI dashboard for the pull requests you review", "the first slide");
  await look();
  await useByText(session, "button", "Skip intro");
  await waitForHeading(session, "Connect the repositories you review", "the setup step");
  await useByText(session, "input", "Read-only GitHub token", setup.token);
  await useByText(session, "input", "Repositories", setup.repositories);
  await useByText(session, "summary", "Advanced");
  await useByText(session, "input", "API base URL", setup.apiBaseUrl);
  await useByText(session, "button", "Save and sync");
}
