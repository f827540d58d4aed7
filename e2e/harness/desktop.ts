// A stand-in default browser in the app's own XDG folders: a desktop entry
// for http, https and mailto addresses and for folders (and mimeapps.list naming it
// the default) whose program appends each address it is given to a file. The app's real opener
// (GIO's default-handler lookup) reaches it as it would a real browser.
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

export interface DesktopDirs {
  root: string;
  data: string;
  config: string;
}

const entryName = "kestrova-e2e-browser.desktop";

export function openedUrlsFile(dirs: DesktopDirs): string {
  return join(dirs.root, "opened-urls.txt");
}

export function installTestBrowser(dirs: DesktopDirs): void {
  const script = join(dirs.root, "test-browser.sh");
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${openedUrlsFile(dirs)}'\n`);
  chmodSync(script, 0o755);
  mkdirSync(join(dirs.data, "applications"), { recursive: true });
  writeFileSync(
    join(dirs.data, "applications", entryName),
    "[Desktop Entry]\nType=Application\nName=Kestrova test browser\n" +
      `Exec=${script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;inode/directory;\nNoDisplay=true\n`,
  );
  writeFileSync(
    join(dirs.config, "mimeapps.list"),
    `[Default Applications]\nx-scheme-handler/http=${entryName}\nx-scheme-handler/https=${entryName}\n` +
      `x-scheme-handler/mailto=${entryName}\n` +
      `inode/directory=${entryName}\n`,
  );
}

/** The addresses the stand-in browser was given, in order. */
export function openedUrls(dirs: DesktopDirs): string[] {
  const file = openedUrlsFile(dirs);
  return existsSync(file)
    ? readFileSync(file, "utf8")
        .split("\n")
        .filter((line) => line !== "")
    : [];
}
