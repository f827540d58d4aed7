// One pull request's brief: its cache key, its stored answer read back, and
// the facts gathered for a new one.

import { sha256Hex } from "../../edge/crypto";
import { parseJson } from "../../edge/values";
import type { Database } from "../../store/database";
import type { GithubCredentials } from "../../store/vault";
import { selectPullRequestRows, type PullRequestRow } from "../../store/read-models/queries";
import { loadBoardItemForPullRequest, type LoadedBoardItem } from "../../store/read-models/board-item";
import { boardFilterOf, pullRequestNotFound } from "../../store/read-models/scope";
import { toIsoTime } from "../../turn/time";
import type { BoardScope } from "../../turn/types";
import { allowedThreadKeys, buildPrBriefPrompt } from "../brief/prompt";
import { briefNewEvents, briefThreads, buildPrBriefInput } from "../brief/input";
import { normalizePrBrief } from "../brief/normalize";
import { prBriefPromptVersion, prBriefSchema, prBriefSchemaName } from "../brief/schema";
import type { PrBriefContent } from "../brief/types";
import { loadDiscussion } from "../dashboard/discussion";
import type { AiCacheEnvironment } from "./environment";
import { briefKind, readSummaryRow, selectBriefKeyHeads, selectLastSeenOf, writeSummaryRow } from "./rows";

const briefNeedsGithubMessage =
  "Generating a brief needs GitHub access to fetch the diff. Configure GitHub in Settings first.";
const noChangedFilesMessage = "GitHub returned no changed files for this pull request, so there is no diff to brief.";

export interface PrBriefResult {
  content: PrBriefContent;
  generatedAt: string;
  model: string;
  isStale: boolean;
}

/** The brief cache keys of several pull requests under one model, from two selects. */
export async function prBriefCacheKeys(
  database: Database,
  pullRequestIds: readonly string[],
  model: string,
): Promise<Map<string, string>> {
  if (pullRequestIds.length === 0) return new Map();
  const [pullRequests, boardItems] = await Promise.all([
    selectBriefKeyHeads(database, pullRequestIds),
    selectLastSeenOf(database, pullRequestIds),
  ]);
  const rows = new Map(pullRequests.map((row) => [row.id, row]));
  const seen = new Map(boardItems.map((row) => [row.pull_request_id, row.last_seen_at]));
  const keys = await Promise.all(
    pullRequestIds.map((id) =>
      sha256Hex(
        [
          "pr-brief",
          `prompt-v${prBriefPromptVersion}`,
          model,
          rows.get(id)?.latest_commit_sha ?? "",
          rows.get(id)?.github_updated_at ?? "",
          seen.get(id) ?? "",
        ].join("\n"),
      ),
    ),
  );
  return new Map(pullRequestIds.map((id, index) => [id, keys[index]!]));
}

export async function prBriefCacheKey(database: Database, pullRequestId: string, model: string): Promise<string> {
  return (await prBriefCacheKeys(database, [pullRequestId], model)).get(pullRequestId)!;
}

/** One pull request as a board item, classified now with the page's GitHub settings. */
export function loadBoardItem(
  env: Pick<AiCacheEnvironment, "readGithubSettings" | "now">,
  database: Database,
  pullRequestId: string,
): Promise<LoadedBoardItem> {
  return loadBoardItemForPullRequest(database, pullRequestId, {
    readGithubSettings: env.readGithubSettings,
    now: env.now(),
  });
}

async function readPullRequestRow(database: Database, pullRequestId: string): Promise<PullRequestRow> {
  const [row] = await selectPullRequestRows(database, { id: pullRequestId });
  if (!row) throw pullRequestNotFound();
  return row;
}

export async function getDesktopAiPrBrief(
  env: AiCacheEnvironment,
  pullRequestId: string,
  scope: BoardScope = {},
): Promise<PrBriefResult | null> {
  const database = await env.database();
  await env.assertPullRequestInBoardScope(database, pullRequestId, boardFilterOf(scope));
  const row = await readSummaryRow(database, pullRequestId, briefKind);
  if (!row) return null;
  const settings = await env.readAiSettings(database);
  const loaded = await loadBoardItem(env, database, pullRequestId);
  const keys = allowedThreadKeys(
    briefThreads(loaded.pullRequest, await loadDiscussion(database, pullRequestId), loaded.viewerLogin),
  );
  let content: PrBriefContent;
  try {
    content = normalizePrBrief(parseJson(row.content_json), keys);
  } catch {
    // A stored brief that no longer reads as one is as good as none.
    return null;
  }
  const isStale = (await prBriefCacheKey(database, pullRequestId, settings.model)) !== row.cache_key;
  return { content, generatedAt: row.generated_at, model: row.model, isStale };
}

/** What the brief's prompt is built from, and the thread keys its answer may cite. */
interface BriefMaterial {
  prompt: { system: string; user: string };
  keys: string[];
}

/**
 * Gathers the brief's facts: the item and its discussion from the store, the
 * code around its threads, its commits and changed files from the mirror when
 * there is one, else the files from GitHub.
 */
async function briefMaterial(
  env: AiCacheEnvironment,
  database: Database,
  row: PullRequestRow,
  credentials: GithubCredentials,
): Promise<BriefMaterial> {
  const pullRequestId = row.id;
  const loaded = await loadBoardItem(env, database, pullRequestId);
  const comments = await loadDiscussion(database, pullRequestId);
  const threads = briefThreads(loaded.pullRequest, comments, loaded.viewerLogin);
  const keys = allowedThreadKeys(threads);
  const newEvents = briefNewEvents(loaded.pullRequest, comments, loaded.viewerLogin, loaded.item.lastSeenAtIso);
  const mirrors = env.mirrors;
  const mirror = mirrors ? await mirrors.prepareMirror(row, credentials) : null;
  const threadCodeContext = mirror && mirrors ? await mirrors.loadThreadCodeContext(mirror, threads) : undefined;
  const commits = mirror && mirrors ? await mirrors.loadCommitContext(mirror) : undefined;
  const files = mirrors
    ? await mirrors.listChangedFiles(database, row, credentials, mirror)
    : await env.listGithubChangedFiles(credentials, row);
  if (!files) throw new Error(noChangedFilesMessage);

  const prompt = buildPrBriefPrompt(
    buildPrBriefInput(loaded.item, loaded.pullRequest, {
      viewerLogin: loaded.viewerLogin,
      threads,
      comments,
      newEvents,
      files,
      ...(commits && commits.length > 0 ? { commits } : {}),
      ...(threadCodeContext && threadCodeContext.length > 0 ? { threadCodeContext } : {}),
    }),
  );
  return { prompt, keys };
}

export async function generateDesktopAiPrBrief(
  env: AiCacheEnvironment,
  pullRequestId: string,
  scope: BoardScope = {},
): Promise<PrBriefResult> {
  const database = await env.database();
  const provider = await env.resolveAiProviderConfig(database);
  await env.assertPullRequestInBoardScope(database, pullRequestId, boardFilterOf(scope));
  const row = await readPullRequestRow(database, pullRequestId);
  const credentials = await env.loadGithubCredentials(database);
  if (!credentials) throw new Error(briefNeedsGithubMessage);
  // The key of the facts the prompt is built from: a sync during the model
  // call must leave the stored brief stale, not fresh.
  const cacheKey = await prBriefCacheKey(database, pullRequestId, provider.model);
  const { prompt, keys } = await briefMaterial(env, database, row, credentials);
  const answer = await env.runStructuredCall(provider, {
    ...prompt,
    schemaName: prBriefSchemaName,
    schema: prBriefSchema,
  });
  const content = normalizePrBrief(answer, keys);
  const generatedAt = toIsoTime(env.now());
  await writeSummaryRow(database, {
    pullRequestId,
    kind: briefKind,
    cacheKey,
    model: provider.model,
    content,
    generatedAt,
  });
  const isStale = (await prBriefCacheKey(database, pullRequestId, provider.model)) !== cacheKey;
  return { content, generatedAt, model: provider.model, isStale };
}
