// The fake GitHub over a real socket, for end-to-end tests where the page in
// the web view talks to it: HTTPS with a certificate the test generates (or
// plain HTTP for Node tests), on loopback, under a host name such as
// "ghe.kestrova.test" that the test maps to 127.0.0.1.

import { createServer as createHttpServer, type IncomingMessage, type ServerResponse } from "node:http";
import { createSecureServer as createHttp2Server, type Http2ServerRequest, type Http2ServerResponse } from "node:http2";
import { createServer as createHttpsServer } from "node:https";
import type { AddressInfo } from "node:net";
import { FakeGithub } from "./fake-github";

export interface FakeGithubServerOptions {
  /** The fake to serve; a new enterprise-flavoured one when left out. */
  readonly fake?: FakeGithub;
  /** 0 (or left out) picks a free port. */
  readonly port?: number;
  /** The address to listen on; 127.0.0.1. */
  readonly listenAddress?: string;
  /** The host name the URLs name; the listen address when left out. */
  readonly hostName?: string;
  /** PEM certificate and key; without them the server speaks plain HTTP. */
  readonly tls?: { readonly cert: string | Buffer; readonly key: string | Buffer };
  /** With `tls`, offer HTTP/2 (HTTP/1.1 stays available), as GitHub does. */
  readonly http2?: boolean;
}

export interface RunningFakeGithubServer {
  readonly fake: FakeGithub;
  /** The server's origin, e.g. "https://ghe.kestrova.test:8443". */
  readonly url: string;
  /** What the application's API base URL setting should hold. */
  readonly apiBaseUrl: string;
  readonly port: number;
  /** TLS connections accepted so far (handshakes completed). */
  tlsConnections(): number;
  close(): Promise<void>;
}

async function readBody(request: AnyRequest): Promise<Buffer> {
  const chunks: Buffer[] = [];
  for await (const chunk of request) chunks.push(chunk as Buffer);
  return Buffer.concat(chunks);
}

type AnyRequest = IncomingMessage | Http2ServerRequest;
type AnyResponse = ServerResponse | Http2ServerResponse;

function toHeaders(request: AnyRequest): Headers {
  const headers = new Headers();
  for (const [name, value] of Object.entries(request.headers)) {
    if (value === undefined) continue;
    // HTTP/2 pseudo-headers (":path", ":authority", ...) are no headers of the request.
    if (name.startsWith(":")) continue;
    for (const item of Array.isArray(value) ? value : [value]) headers.append(name, item);
  }
  return headers;
}

export async function startFakeGithubServer(options: FakeGithubServerOptions = {}): Promise<RunningFakeGithubServer> {
  const fake = options.fake ?? new FakeGithub({ flavour: "enterprise" });
  const listenAddress = options.listenAddress ?? "127.0.0.1";
  const scheme = options.tls ? "https" : "http";
  const sockets = new Set<import("node:net").Socket>();

  const onRequest = (request: AnyRequest, response: AnyResponse) => {
    const aborter = new AbortController();
    response.on("close", () => {
      if (!response.writableFinished) aborter.abort(new Error("The client went away."));
    });
    void (async () => {
      try {
        const body = await readBody(request);
        const authority = request.headers[":authority"];
        const host =
          request.headers.host ??
          (typeof authority === "string" ? authority : `${options.hostName ?? listenAddress}:${port}`);
        const method = request.method ?? "GET";
        const fetchRequest = new Request(`${scheme}://${host}${request.url ?? "/"}`, {
          method,
          headers: toHeaders(request),
          body: method === "GET" || method === "HEAD" || body.length === 0 ? undefined : new Uint8Array(body),
          signal: aborter.signal,
        });
        const answer = await fake.handle(fetchRequest);
        const headers: Record<string, string> = {};
        answer.headers.forEach((value, name) => {
          headers[name] = value;
        });
        (response as ServerResponse).writeHead(answer.status, headers);
        response.end(Buffer.from(await answer.arrayBuffer()));
      } catch {
        // A network fault, or the client left: drop the connection as a broken server would.
        request.socket.destroy();
      }
    })();
  };

  const server = options.tls
    ? options.http2
      ? createHttp2Server({ cert: options.tls.cert, key: options.tls.key, allowHTTP1: true }, onRequest)
      : createHttpsServer({ cert: options.tls.cert, key: options.tls.key }, onRequest)
    : createHttpServer(onRequest);
  let tlsConnections = 0;
  server.on("secureConnection", () => {
    tlsConnections += 1;
  });
  server.on("connection", (socket: import("node:net").Socket) => {
    sockets.add(socket);
    socket.on("close", () => sockets.delete(socket));
  });
  await new Promise<void>((resolve, reject) => {
    server.once("error", reject);
    server.listen(options.port ?? 0, listenAddress, () => {
      server.off("error", reject);
      resolve();
    });
  });
  const port = (server.address() as AddressInfo).port;
  const url = `${scheme}://${options.hostName ?? listenAddress}:${port}`;

  return {
    fake,
    url,
    apiBaseUrl: fake.apiBaseUrl(url) ?? url,
    port,
    tlsConnections: () => tlsConnections,
    close: () =>
      new Promise<void>((resolve, reject) => {
        for (const socket of sockets) socket.destroy();
        server.close((error) => (error ? reject(error) : resolve()));
      }),
  };
}
