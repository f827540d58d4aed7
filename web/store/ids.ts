// Row ids of the local store. Rows derived from GitHub facts get ids computed
// from a key text that names the fact, so storing the same fact again finds the
// same row on every machine.

export const localProfileId = "local";
export const defaultBoardId = "default-board";
export const defaultBoardName = "Default";
export const fallbackViewerLogin = "viewer";
export const unknownLogin = "unknown";
export const syncRunSource = "desktop-settings";
export const dashboardSummaryPullRequestId = "queue";

const hex4 = (limb: number) => limb.toString(16).padStart(4, "0");

/**
 * A UUID-shaped id (version digit 5, variant bits 10) holding the 64-bit
 * FNV-1a hash of the key's Unicode code points in its last 64 bits. Not a
 * name-based UUID: stored ids depend on exactly this computation.
 */
export function stableId(key: string): string {
  // The hash in four 16-bit limbs, lowest first: a sync computes tens of
  // thousands of ids, and BigInt steps allocate in the web view.
  let h0 = 0x2325;
  let h1 = 0x8422;
  let h2 = 0x9ce4;
  let h3 = 0xcbf2;
  for (let at = 0; at < key.length;) {
    const point = key.codePointAt(at)!;
    at += point > 0xffff ? 2 : 1;
    h0 ^= point & 0xffff;
    h1 ^= point >>> 16;
    // Times the prime 0x100000001b3 (2^40 + 0x1b3), modulo 2^64.
    const t0 = h0 * 0x1b3;
    const t1 = h1 * 0x1b3 + (t0 >>> 16);
    const t2 = h2 * 0x1b3 + h0 * 0x100 + (t1 >>> 16);
    const t3 = h3 * 0x1b3 + h1 * 0x100 + (t2 >>> 16);
    h0 = t0 & 0xffff;
    h1 = t1 & 0xffff;
    h2 = t2 & 0xffff;
    h3 = t3 & 0xffff;
  }
  const variant = (((h3 >>> 8) & 0x3f) | 0x80).toString(16);
  const second = (h3 & 0xff).toString(16).padStart(2, "0");
  return `00000000-0000-5000-${variant}${second}-${hex4(h2)}${hex4(h1)}${hex4(h0)}`;
}

/** "github:<owner~repo>:<number>": the id of a new pull request row. */
export function makePullRequestId(fullName: string, number: number): string {
  return `github:${fullName.replace("/", "~")}:${number}`;
}

/** The fields of a fetched pull request that its node id is taken from. */
export interface NodeIdSource {
  readonly repository: { readonly full_name: string };
  readonly pull_request: { readonly node_id?: unknown; readonly id?: unknown; readonly number?: unknown };
}

/** The value stored in and looked up by pull_requests.github_node_id. */
export function pullRequestNodeId(snapshot: NodeIdSource): string {
  const { node_id: nodeId, id, number } = snapshot.pull_request;
  if (typeof nodeId === "string" && nodeId.length > 0) return nodeId;
  if (typeof id === "number" && id > 0) return String(id);
  const shownNumber = typeof number === "number" ? number : 0;
  return `pull-request:${snapshot.repository.full_name}:${shownNumber}`;
}

export function toSqlBool(value: unknown): 0 | 1 {
  return value ? 1 : 0;
}

export function trimOrUndefined(text: string | null | undefined): string | undefined {
  if (typeof text !== "string") return undefined;
  const trimmed = text.trim();
  return trimmed.length > 0 ? trimmed : undefined;
}
