// The page's JavaScript heap by class, through WebKit's inspector server
// (WEBKIT_INSPECTOR_HTTP_SERVER; the app turns its developer extras on for it
// in automation mode only): a full collection, then a heap snapshot summed up;
// and page scripts evaluated through the same server. That server and
// WebDriver's exclude each other, so a run that uses it drives the page itself.
import { WebSocket } from "undici";

export interface HeapSummary {
  /** The snapshot's cells, in MiB, after the collection. */
  totalMiB: number;
  cells: number;
  /** The biggest classes: name, cells, MiB. */
  top: [string, number, number][];
}

async function pageSocket(port: number): Promise<string> {
  const page = await (await fetch(`http://127.0.0.1:${port}/`)).text();
  const path = /\/socket\/\d+\/\d+\/WebPage/.exec(page)?.[0];
  if (!path) throw new Error("the inspector server lists no page");
  return `ws://127.0.0.1:${port}${path}`;
}

export interface InspectorAnswer {
  result?: Record<string, unknown>;
  error?: unknown;
}

/** Runs `work` with one connection to the page's inspector; `onEvent` hears the page's events. */
export async function withPage<T>(
  port: number,
  work: (send: (method: string, params?: object) => Promise<InspectorAnswer>) => Promise<T>,
  onEvent?: (method: string, params: unknown) => void,
): Promise<T> {
  const socket = new WebSocket(await pageSocket(port));
  let nextId = 0;
  let targetId: string | undefined;
  const answers = new Map<number, (message: InspectorAnswer) => void>();
  const target = new Promise<void>((resolve, reject) => {
    socket.onerror = () => reject(new Error("the inspector's socket failed"));
    socket.onmessage = (event) => {
      const message = JSON.parse(String(event.data));
      if (message.method === "Target.targetCreated" && message.params.targetInfo.type === "page") {
        targetId = message.params.targetInfo.targetId;
        resolve();
      }
      if (message.method === "Target.dispatchMessageFromTarget") {
        const inner = JSON.parse(message.params.message);
        if (inner.id === undefined) onEvent?.(inner.method, inner.params);
        answers.get(inner.id)?.(inner);
        answers.delete(inner.id);
      }
    };
  });
  const send = (method: string, params: object = {}) =>
    new Promise<InspectorAnswer>((resolve) => {
      const id = ++nextId;
      answers.set(id, resolve);
      socket.send(
        JSON.stringify({
          id: ++nextId,
          method: "Target.sendMessageToTarget",
          params: { targetId, message: JSON.stringify({ id, method, params }) },
        }),
      );
    });
  try {
    await target;
    return await work(send);
  } finally {
    socket.close();
  }
}

/** The value of a page expression (JSON-compatible). */
export async function evaluate<T>(port: number, expression: string): Promise<T> {
  return withPage(port, async (send) => {
    const answer = await send("Runtime.evaluate", { expression, returnByValue: true });
    const result = answer.result as { result?: { value?: T }; wasThrown?: boolean } | undefined;
    if (!result || result.wasThrown) throw new Error(`the page failed: ${JSON.stringify(answer)}`);
    return result.result?.value as T;
  });
}

export async function heapSummary(port: number, classes = 15): Promise<HeapSummary> {
  return withPage(port, async (send) => {
    await send("Heap.enable");
    await send("Heap.gc");
    const snapshot = await send("Heap.snapshot");
    if (!snapshot.result) throw new Error(`no heap snapshot: ${JSON.stringify(snapshot.error)}`);
    const data = JSON.parse(String(snapshot.result.snapshotData)) as { nodes: number[]; nodeClassNames: string[] };
    await send("Heap.disable");
    // A node is [id, size, class index, flags].
    const byClass = new Map<string, { cells: number; bytes: number }>();
    let bytes = 0;
    for (let i = 0; i < data.nodes.length; i += 4) {
      const name = data.nodeClassNames[data.nodes[i + 2]!] ?? "?";
      const entry = byClass.get(name) ?? { cells: 0, bytes: 0 };
      entry.cells += 1;
      entry.bytes += data.nodes[i + 1]!;
      byClass.set(name, entry);
      bytes += data.nodes[i + 1]!;
    }
    const mib = (value: number) => +(value / 1_048_576).toFixed(2);
    return {
      totalMiB: mib(bytes),
      cells: data.nodes.length / 4,
      top: [...byClass]
        .sort((a, b) => b[1].bytes - a[1].bytes)
        .slice(0, classes)
        .map(([name, entry]) => [name, entry.cells, mib(entry.bytes)]),
    };
  });
}
