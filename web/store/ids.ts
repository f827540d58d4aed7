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

const fnvOffsetBasis = 0xcbf29ce484222325n;
const fnvPrime = 0x100000001b3n;

/**
 * A UUID-shaped id (version digit 5, variant bits 10) holding the 64-bit
 * FNV-1a hash of the key's Unicode code points in its last 64 bits. Not a
 * name-based UUID: stored ids depend on exactly this computation.
 */
export function stableId(key: string): string {
  let hash = fnvOffsetBasis;
  for (const character of key) {
    hash = BigInt.asUintN(64, (hash ^ BigInt(character.codePointAt(0)!)) * fnvPrime);
  }
  const hex = hash.toString(16).padStart(16, "0");
  const variant = ((parseInt(hex.slice(0, 2), 16) & 0x3f) | 0x80).toString(16);
  return `00000000-0000-5000-${variant}${hex.slice(2, 4)}-${hex.slice(4)}`;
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

/** "owner/repo#7", the key of the map of known pull request versions. */
export function pullRequestKey(
  fullName: string | null | undefined,
  number: number | null | undefined,
): string | undefined {
  if (!fullName || typeof number !== "number") return undefined;
  return `${fullName}#${number}`;
}

export function toSqlBool(value: unknown): 0 | 1 {
  return value ? 1 : 0;
}

export function trimOrUndefined(text: string | null | undefined): string | undefined {
  if (typeof text !== "string") return undefined;
  const trimmed = text.trim();
  return trimmed.length > 0 ? trimmed : undefined;
}
