// The identity of one sync scope (credentials plus board filter), the records
// that say when a scope last synced, and the freshness rules that read them.

import { v5 as uuidv5 } from "uuid";
import { z } from "zod";
import type { HostPort } from "../../edge/shell";
import type { Database } from "../../store/database";
import { getSetting } from "../../store/settings/store";
import { isRecord } from "../../edge/values";
import { parseIsoTime } from "../../turn/time";

export const syncSuccessBareKey = "github-sync-last-success";
const syncScopeNamePrefix = "kestrova:sync-scope:";
export const syncFreshnessMs = 300_000;
export const syncFailureRepeatMs = 60_000;

/** The credentials members a sync scope depends on. */
export interface ScopeCredentials {
  readonly repositories: readonly string[];
  readonly viewerLogin?: string;
  readonly apiBaseUrl?: string;
  readonly token: string;
}

export interface SyncScope {
  /** Pull request ids in listing order; only after a search-mode run. */
  readonly pullRequestIds: string[];
}

export interface SyncSuccessEntry {
  readonly finishedAtMs: number;
  readonly scope?: SyncScope;
}

export interface SyncSuccessRecord {
  readonly fingerprint: string;
  readonly finishedAt: string;
  readonly scope?: SyncScope;
}

/** The token's part of a scope: a keyed digest, 64 hex digits. */
export type TokenFingerprint = (token: string) => Promise<string>;

const hexDigest = z.string().regex(/^[0-9a-f]{64}$/);
let pageKey: Promise<CryptoKey> | undefined;

/**
 * Outside the app, an HMAC-SHA-256 under a key of this page's own. The digest
 * lands in the stored success records and so in backups: unkeyed, it would
 * let anyone test a guessed token.
 */
export const defaultTokenFingerprint: TokenFingerprint = async (token) => {
  pageKey ??= crypto.subtle.generateKey({ name: "HMAC", hash: "SHA-256" }, false, ["sign"]) as Promise<CryptoKey>;
  const mac = await crypto.subtle.sign("HMAC", await pageKey, new TextEncoder().encode(token));
  return [...new Uint8Array(mac)].map((byte) => byte.toString(16).padStart(2, "0")).join("");
};

/**
 * In the app, the host's HMAC-SHA-256 under the install's own key (kept in the
 * local data folder, never in the database); without a host, the page's own.
 */
export function hostTokenFingerprint(host: HostPort): TokenFingerprint {
  return (token) =>
    host.available() ? host.call("fingerprint:hmac", { text: token }, hexDigest) : defaultTokenFingerprint(token);
}

/**
 * The credentials' part of a scope. The token enters only as its keyed
 * digest: a changed token makes a new scope (so it neither joins nor reuses
 * the old token's run or failure), and the token itself is never stored.
 */
export async function credentialsFingerprint(
  credentials: ScopeCredentials,
  tokenFingerprint: TokenFingerprint = defaultTokenFingerprint,
): Promise<string> {
  return JSON.stringify({
    repositories: [...credentials.repositories],
    viewerLogin: credentials.viewerLogin,
    apiBaseUrl: credentials.apiBaseUrl,
    tokenHmac: await tokenFingerprint(credentials.token),
  });
}

/** The scope's identity; the filter exactly as the caller passed it, not trimmed. */
export async function syncFingerprint(
  credentials: ScopeCredentials,
  githubSearchQuery: string | undefined,
  tokenFingerprint: TokenFingerprint = defaultTokenFingerprint,
): Promise<string> {
  return JSON.stringify({
    credentials: await credentialsFingerprint(credentials, tokenFingerprint),
    githubSearchQuery: githubSearchQuery ?? "",
  });
}

/** "github-sync-last-success:" + the version-5 UUID (URL namespace) of the scope's name. */
export function syncSuccessKey(fingerprint: string): string {
  return `${syncSuccessBareKey}:${uuidv5(syncScopeNamePrefix + fingerprint, uuidv5.URL)}`;
}

/**
 * Whether `sinceMs` lies less than `windowMs` before `nowMs`. A time after now
 * (the clock was set back) is not within the window: otherwise a record
 * stamped in the future would stay fresh until the clock caught up.
 */
export function isWithinWindow(sinceMs: number, nowMs: number, windowMs: number): boolean {
  const age = nowMs - sinceMs;
  return Number.isFinite(age) && age >= 0 && age < windowMs;
}

/** A stored record as the memory entry it stands for, when it belongs to the scope and is fresh. */
export function readSuccessRecord(stored: string, fingerprint: string, nowMs: number): SyncSuccessEntry | undefined {
  let document: unknown;
  try {
    document = JSON.parse(stored);
  } catch {
    // Only ever written by the sync; a hand-damaged record just does not count.
    return undefined;
  }
  if (!isRecord(document) || document.fingerprint !== fingerprint) return undefined;
  const finishedAtMs = typeof document.finishedAt === "string" ? parseIsoTime(document.finishedAt) : undefined;
  if (finishedAtMs === undefined || !isWithinWindow(finishedAtMs, nowMs, syncFreshnessMs)) return undefined;
  const scope = document.scope;
  if (isRecord(scope) && Array.isArray(scope.pullRequestIds)) {
    const pullRequestIds = scope.pullRequestIds.filter((id): id is string => typeof id === "string" && id !== "");
    return { finishedAtMs, scope: { pullRequestIds } };
  }
  return { finishedAtMs };
}

/**
 * A fresh success of the scope: the page's memory first, then the stored
 * record of the scope, then (only for a call without a filter) the bare
 * record. A stored record that counts becomes the memory entry.
 */
export async function findFreshSuccess(
  database: Database,
  memory: Map<string, SyncSuccessEntry>,
  fingerprint: string,
  hasFilter: boolean,
  nowMs: number,
): Promise<SyncSuccessEntry | undefined> {
  const remembered = memory.get(fingerprint);
  if (remembered && isWithinWindow(remembered.finishedAtMs, nowMs, syncFreshnessMs)) return remembered;
  let stored = await getSetting(database, syncSuccessKey(fingerprint));
  if (stored === undefined && !hasFilter) stored = await getSetting(database, syncSuccessBareKey);
  if (stored === undefined) return undefined;
  const entry = readSuccessRecord(stored, fingerprint, nowMs);
  if (entry) memory.set(fingerprint, entry);
  return entry;
}

/** The record as stored: members in their fixed order, `scope` only after a search-mode run. */
export function successRecord(
  fingerprint: string,
  finishedAt: string,
  scope: SyncScope | undefined,
): SyncSuccessRecord {
  return { fingerprint, finishedAt, ...(scope ? { scope } : {}) };
}
