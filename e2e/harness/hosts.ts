// Test host names that resolve to 127.0.0.1, through /etc/hosts (the app's
// web process uses the system resolver). Needs root; every line added carries
// a marker and is removed again by the returned cleanup. Several test runs may
// share the machine, so every read-modify-write of the file holds a lock.
import { mkdirSync, readFileSync, rmdirSync, statSync, writeFileSync } from "node:fs";

const HOSTS = "/etc/hosts";
const MARKER = "# kestrova-e2e";
const LOCK = "/tmp/kestrova-e2e-hosts.lock";

function withHostsLock<T>(body: () => T): T {
  const deadline = Date.now() + 10_000;
  for (;;) {
    try {
      mkdirSync(LOCK);
      break;
    } catch {
      // A lock left by a killed run is taken over after a few seconds.
      try {
        if (Date.now() - statSync(LOCK).mtimeMs > 5_000) rmdirSync(LOCK);
      } catch {
        /* gone meanwhile */
      }
      if (Date.now() > deadline) throw new Error("could not lock /etc/hosts");
      Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 20);
    }
  }
  try {
    return body();
  } finally {
    rmdirSync(LOCK);
  }
}

export function mapHostToLoopback(name: string): () => void {
  if (!/^[a-z0-9.-]+$/i.test(name)) throw new Error(`not a host name: ${name}`);
  const line = `127.0.0.1 ${name} ${MARKER} ${process.pid}`;
  withHostsLock(() => {
    const before = readFileSync(HOSTS, "utf8");
    writeFileSync(HOSTS, (before.endsWith("\n") || before === "" ? before : before + "\n") + line + "\n");
  });
  return () =>
    withHostsLock(() => {
      const now = readFileSync(HOSTS, "utf8");
      writeFileSync(
        HOSTS,
        now
          .split("\n")
          .filter((l) => l !== line)
          .join("\n"),
      );
    });
}
