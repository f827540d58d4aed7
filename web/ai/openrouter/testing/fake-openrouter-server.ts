// The fake OpenRouter over a real socket, for end-to-end tests: HTTPS on
// loopback under the real host name "openrouter.ai", which the test maps to
// 127.0.0.1 and whose test certificate the app trusts in automation mode
// only, so the app's own address stays the production one.

import { createServer, type Server } from "node:https";
import type { IncomingMessage, ServerResponse } from "node:http";
import type { AddressInfo, Socket } from "node:net";
import { openRouterTestBaseKey } from "../client";
import { FakeOpenRouter } from "./fake-openrouter";

export const openRouterHostName = "openrouter.ai";

export interface FakeOpenRouterServerOptions {
  readonly fake?: FakeOpenRouter;
  readonly tls: { readonly cert: string | Buffer; readonly key: string | Buffer };
  /**
   * 443 by default, where the app's address points; 0 for a free one, which
   * the app reaches once `baseUrl` is stored under `openRouterTestBaseKey`
   * (`openRouterTestBaseScript`), in automation mode only.
   */
  readonly port?: number;
  readonly listenAddress?: string;
  /** How long to wait for the port while another test run holds it. */
  readonly waitForPortMs?: number;
}

export interface RunningFakeOpenRouterServer {
  readonly fake: FakeOpenRouter;
  readonly port: number;
  /** OpenRouter's base under the real host name at this server's port. */
  readonly baseUrl: string;
  close(): Promise<void>;
}

/** A page script that points the app's OpenRouter requests at `server` (automation mode only). */
export function openRouterTestBaseScript(server: RunningFakeOpenRouterServer): string {
  return `localStorage.setItem(${JSON.stringify(openRouterTestBaseKey)}, ${JSON.stringify(server.baseUrl)});`;
}

async function readBody(request: IncomingMessage): Promise<Buffer> {
  const chunks: Buffer[] = [];
  for await (const chunk of request) chunks.push(chunk as Buffer);
  return Buffer.concat(chunks);
}

function listenOnce(server: Server, port: number, address: string): Promise<void> {
  return new Promise((resolve, reject) => {
    const fail = (error: Error) => reject(error);
    server.once("error", fail);
    server.listen(port, address, () => {
      server.off("error", fail);
      resolve();
    });
  });
}

export async function startFakeOpenRouterServer(
  options: FakeOpenRouterServerOptions,
): Promise<RunningFakeOpenRouterServer> {
  const fake = options.fake ?? new FakeOpenRouter();
  const sockets = new Set<Socket>();
  const onRequest = (request: IncomingMessage, response: ServerResponse) => {
    const aborter = new AbortController();
    response.on("close", () => {
      if (!response.writableFinished) aborter.abort(new Error("The client went away."));
    });
    void (async () => {
      try {
        const body = await readBody(request);
        const headers = new Headers();
        for (const [name, value] of Object.entries(request.headers)) {
          for (const item of Array.isArray(value) ? value : value === undefined ? [] : [value])
            headers.append(name, item);
        }
        const method = request.method ?? "GET";
        const answer = await fake.handle(
          new Request(`https://${request.headers.host ?? openRouterHostName}${request.url ?? "/"}`, {
            method,
            headers,
            body:
              method === "GET" || method === "HEAD" || method === "OPTIONS" || body.length === 0
                ? undefined
                : new Uint8Array(body),
          }),
          aborter.signal,
        );
        if (answer === "network-failure") {
          request.socket.destroy();
          return;
        }
        const out: Record<string, string> = {};
        answer.headers.forEach((value, name) => {
          out[name] = value;
        });
        response.writeHead(answer.status, out);
        response.end(Buffer.from(await answer.arrayBuffer()));
      } catch {
        request.socket.destroy();
      }
    })();
  };
  const server = createServer({ cert: options.tls.cert, key: options.tls.key }, onRequest);
  server.on("secureConnection", (socket) => {
    sockets.add(socket);
    socket.on("close", () => sockets.delete(socket));
  });
  const port = options.port ?? 443;
  const address = options.listenAddress ?? "127.0.0.1";
  const deadline = Date.now() + (options.waitForPortMs ?? 60_000);
  for (;;) {
    try {
      await listenOnce(server, port, address);
      break;
    } catch (error) {
      // Another test run on this machine may hold the port for a while.
      if ((error as NodeJS.ErrnoException).code !== "EADDRINUSE") throw error;
      if (Date.now() > deadline) {
        throw new Error(
          `The fake OpenRouter could not listen on ${address}:${port}: the port is taken by another process. ` +
            "Start it on port 0 and store its base for the app (openRouterTestBaseScript).",
          { cause: error },
        );
      }
      await new Promise((resolve) => setTimeout(resolve, 250));
    }
  }
  const bound = (server.address() as AddressInfo).port;
  return {
    fake,
    port: bound,
    baseUrl: bound === 443 ? "https://openrouter.ai/api/v1" : `https://openrouter.ai:${bound}/api/v1`,
    close: () =>
      new Promise<void>((resolve, reject) => {
        for (const socket of sockets) socket.destroy();
        server.close((error) => (error ? reject(error) : resolve()));
      }),
  };
}
