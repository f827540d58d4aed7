// An X display of its own for each test file, so files run side by side never
// share a screen: one window's focus, pointer or keyboard grab cannot reach
// another file's app. Xvfb picks a free display number itself (-displayfd).
import { spawn, type ChildProcess } from "node:child_process";
import { killGroup } from "./processes";

export interface OwnDisplay {
  /** As DISPLAY takes it, e.g. ":7". */
  readonly name: string;
  stop(): Promise<void>;
}

/** The same screen xvfb-run gives. */
const screen = ["-screen", "0", "1280x1024x24"];

export async function startOwnDisplay(timeoutMs = 30_000): Promise<OwnDisplay> {
  const child: ChildProcess = spawn("Xvfb", ["-displayfd", "3", "-nolisten", "tcp", ...screen], {
    detached: true,
    stdio: ["ignore", "ignore", "pipe", "pipe"],
  });
  const exited = new Promise<number | null>((resolve) => {
    child.on("exit", (code) => resolve(code));
    child.on("error", () => resolve(null));
  });
  let errors = "";
  child.stderr?.on("data", (d: Buffer) => (errors += d.toString()));
  const number = await new Promise<string>((resolve, reject) => {
    let text = "";
    const timer = setTimeout(
      () => reject(new Error(`Xvfb gave no display within ${timeoutMs} ms: ${errors}`)),
      timeoutMs,
    );
    (child.stdio[3] as NodeJS.ReadableStream).on("data", (d: Buffer) => {
      text += d.toString();
      // Written once the server accepts connections.
      if (text.includes("\n")) {
        clearTimeout(timer);
        resolve(text.trim());
      }
    });
    void exited.then((code) => {
      clearTimeout(timer);
      reject(new Error(`Xvfb ended (status ${code}) before it gave a display: ${errors}`));
    });
  }).catch(async (error: unknown) => {
    await killGroup(child, exited);
    throw error;
  });
  return { name: `:${number}`, stop: () => killGroup(child, exited) };
}
