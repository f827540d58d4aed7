// The board chat's panel in the real window: opening it from its launcher and
// reading the conversation as it is shown.
import type { RunningApp } from "./app";
import { waitFor } from "./processes";

/** The texts of the chat's messages as the panel shows them, in order. */
export const chatTexts = (app: RunningApp) =>
  app.session.execute<string[]>(
    `const log = document.querySelector('[role="log"][aria-label="Conversation"]');
     return log ? [...log.querySelectorAll("li:not([role=status])")].map((li) => li.textContent.trim()) : [];`,
  );

/** Clicks the launcher once it is shown and waits for the panel's composer. */
export async function openChat(app: RunningApp, launcherMs?: number): Promise<void> {
  await waitFor(
    async () =>
      (await app.session.execute<boolean>(
        `const button = document.querySelector('button[aria-label="Open the board chat"]');
         if (!button) return false;
         button.setAttribute("data-e2e", "launcher");
         return true;`,
      ))
        ? true
        : undefined,
    "the board chat launcher",
    launcherMs,
  );
  await (await app.session.findElement('[data-e2e="launcher"]')).click();
  await waitFor(
    async () =>
      (await app.session.execute<boolean>(
        `return !!document.querySelector('[role="dialog"][aria-label="Board chat"] textarea');`,
      ))
        ? true
        : undefined,
    "the board chat panel",
  );
}
