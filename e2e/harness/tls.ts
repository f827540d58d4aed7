// Loopback HTTP and HTTPS servers for fakes of outside services. The HTTPS
// certificate is made with openssl at test time; the app trusts it only in
// automation mode, through KESTROVA_TEST_TLS_CERT (see appEnv).
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer as createHttpServer, type IncomingMessage, type ServerResponse } from "node:http";
import { createServer as createHttpsServer } from "node:https";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";

export interface TestCertificate {
  certFile: string;
  keyFile: string;
  cert: Buffer;
  key: Buffer;
  hosts: string[];
  remove(): void;
}

/** A self-signed certificate for the given host names (and 127.0.0.1). */
export function makeCertificate(hosts: string[]): TestCertificate {
  const dir = mkdtempSync(join(tmpdir(), "kestrova-cert-"));
  const certFile = join(dir, "cert.pem");
  const keyFile = join(dir, "key.pem");
  const san = [...hosts.map((h) => `DNS:${h}`), "IP:127.0.0.1"].join(",");
  execFileSync(
    "openssl",
    [
      "req",
      "-x509",
      "-newkey",
      "rsa:2048",
      "-nodes",
      "-keyout",
      keyFile,
      "-out",
      certFile,
      "-days",
      "2",
      "-subj",
      `/CN=${hosts[0] ?? "127.0.0.1"}`,
      "-addext",
      `subjectAltName=${san}`,
    ],
    { stdio: "ignore" },
  );
  return {
    certFile,
    keyFile,
    cert: readFileSync(certFile),
    key: readFileSync(keyFile),
    hosts,
    remove: () => rmSync(dir, { recursive: true, force: true }),
  };
}

export type Handler = (req: IncomingMessage, res: ServerResponse) => void;

export interface TestServer {
  port: number;
  /** Base URL, e.g. https://ghe.kestrova.test:4431 */
  url: string;
  /** Paths requested so far, in order. */
  requests: string[];
  close(): Promise<void>;
}

function listen(server: ReturnType<typeof createHttpServer>, scheme: string, host: string, requests: string[]) {
  return new Promise<TestServer>((resolve, reject) => {
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const port = (server.address() as AddressInfo).port;
      resolve({
        port,
        url: `${scheme}://${host}:${port}`,
        requests,
        close: () =>
          new Promise<void>((r) => {
            server.closeAllConnections?.();
            server.close(() => r());
          }),
      });
    });
  });
}

export function startHttpsServer(cert: TestCertificate, handler: Handler, host = cert.hosts[0] ?? "127.0.0.1") {
  const requests: string[] = [];
  const server = createHttpsServer({ cert: cert.cert, key: cert.key }, (req, res) => {
    requests.push(req.url ?? "");
    handler(req, res);
  });
  return listen(server, "https", host, requests);
}

export function startHttpServer(handler: Handler, host = "127.0.0.1") {
  const requests: string[] = [];
  const server = createHttpServer((req, res) => {
    requests.push(req.url ?? "");
    handler(req, res);
  });
  return listen(server, "http", host, requests);
}

/** A 1x1 PNG, for image tests. */
export const tinyPng = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==",
  "base64",
);
