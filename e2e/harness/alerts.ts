// The page's alerts ([role=alert]) as one text, and a wait for one that matches.
import { waitFor } from "./processes";
import type { Session } from "./webdriver";

export const alertText = (session: Session) =>
  session.execute<string>(
    "return [...document.querySelectorAll('[role=alert]')].map((e) => e.textContent.trim()).join(' | ');",
  );

export async function waitForAlert(session: Session, pattern: RegExp, timeoutMs = 60_000): Promise<string> {
  return waitFor(
    async () => {
      const text = await alertText(session);
      return pattern.test(text) ? text : undefined;
    },
    `an alert matching ${pattern}`,
    timeoutMs,
  );
}
