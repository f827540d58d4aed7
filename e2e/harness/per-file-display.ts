// Set up before every end-to-end file (e2e/vitest.config.ts): the file's apps
// run on a display of their own, made before its first hook and ended after
// its last. KESTROVA_E2E_SHARED_DISPLAY=1 keeps the caller's DISPLAY instead.
import { afterAll, beforeAll } from "vitest";
import { startOwnDisplay, type OwnDisplay } from "./display";

let display: OwnDisplay | undefined;
const outer = process.env.DISPLAY;

beforeAll(async () => {
  if (process.env.KESTROVA_E2E_SHARED_DISPLAY === "1") return;
  display = await startOwnDisplay();
  process.env.DISPLAY = display.name;
});

afterAll(async () => {
  await display?.stop();
  if (outer === undefined) delete process.env.DISPLAY;
  else process.env.DISPLAY = outer;
});
