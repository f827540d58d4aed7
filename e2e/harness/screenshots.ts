// Screenshots of the real window, kept as test artifacts under
// build/e2e-artifacts/<view>/.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { buildDir } from "./app";
import type { Session } from "./webdriver";

export const artifactsDir = (view: string) => join(buildDir, "e2e-artifacts", view);

/** Saves the window once two frames have been drawn; answers the file. */
export async function saveScreenshot(session: Session, view: string, name: string): Promise<string> {
  await session.executeAsync(
    "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(null)));",
  );
  const folder = artifactsDir(view);
  mkdirSync(folder, { recursive: true });
  const file = join(folder, name);
  writeFileSync(file, await session.screenshot());
  return file;
}
