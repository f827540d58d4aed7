// Test host names that resolve to 127.0.0.1, through /etc/hosts (the app's
// web process uses the system resolver). Needs root; every line added carries
// a marker and is removed again by the returned cleanup.
import { readFileSync, writeFileSync } from "node:fs";

const HOSTS = "/etc/hosts";
const MARKER = "# kestrova-e2e";

export function mapHostToLoopback(name: string): () => void {
  if (!/^[a-z0-9.-]+$/i.test(name)) throw new Error(`not a host name: ${name}`);
  const line = `127.0.0.1 ${name} ${MARKER} ${process.pid}`;
  const before = readFileSync(HOSTS, "utf8");
  writeFileSync(HOSTS, (before.endsWith("\n") || before === "" ? before : before + "\n") + line + "\n");
  return () => {
    const now = readFileSync(HOSTS, "utf8");
    writeFileSync(
      HOSTS,
      now
        .split("\n")
        .filter((l) => l !== line)
        .join("\n"),
    );
  };
}
