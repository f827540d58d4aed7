// Code-review runs: the Codex agent reviews a fresh checkout of the pull
// request's head, read-only; one stored run per pull request, read back with
// the reason it is no longer current.

import type { Database } from "../store/database";
import type { PromiseMutex } from "../store/write-mutex";
import type { CodexRunner, CodexRunResult } from "../ai/codex/runner";
import type { ReviewSettings } from "../ai/settings";
import type { StructuredCallRequest } from "../ai/types";
import type { BoardScope } from "../turn/types";
import type { PullRequestSource, PullRequestSourceOptions } from "../github/source";
import {
  selectPullRequestRows,
  selectReviewComments,
  selectReviewThreads,
  type PullRequestRow,
} from "../store/read-models/queries";
import { capDiffFiles, diffFingerprint, type DiffFile, type LocalMirror, type Mirrors } from "./mirrors";
import { sha256Hex } from "../edge/crypto";
import { joinPath, reviewWorktreeName } from "./names";
import {
  buildReviewPrompt,
  normalizeReview,
  prReviewSchema,
  prReviewSchemaName,
  reviewPromptVersion,
  type PrReview,
} from "./prompt";

export type StaleReason = "review_contract_changed" | "code_changed";

export interface ReviewRun {
  reviewer: string;
  model: string;
  effort: string;
  headSha: string;
  promptVersion: number;
  generatedAt: string;
  content: PrReview;
  staleReason: StaleReason | null;
  isStale: boolean;
}

export interface ReviewRunRow {
  reviewer: string;
  model: string;
  effort: string | null;
  head_sha: string;
  diff_fingerprint: string | null;
  prompt_version: number | null;
  content_json: string;
  generated_at: string;
}

/** The Codex review entry point: the model's parsed JSON answer; `run` is bound to the review worktree. */
export type CodexReviewCall = (
  model: string,
  effort: string,
  request: StructuredCallRequest,
  run: CodexRunner,
) => Promise<unknown>;

export interface DiffReviewThread {
  id: string;
  isResolved: boolean;
  isOutdated: boolean;
  filePath?: string;
  line?: number;
  startLine?: number;
  side: "old" | "new";
  comments: {
    id: string;
    authorLogin: string;
    authorName?: string;
    authorAvatarUrl?: string;
    body: string;
    createdAt: string;
    updatedAt?: string;
    url?: string;
  }[];
}

export interface PullRequestDiff {
  headSha: string | null;
  files: DiffFile[];
  reviewThreads: DiffReviewThread[];
}

export interface ReviewCredentials {
  token: string;
  repositories: readonly string[];
  apiBaseUrl?: string;
}

export interface ReviewBoardItem {
  repository: string;
  number: number;
  title: string;
  authorLogin: string;
}

export interface ReviewEnvironment {
  database(): Promise<Database>;
  mirrors: Mirrors;
  appDataDir(): Promise<string>;
  hostCommand<T>(name: string, args?: Record<string, unknown>): Promise<T>;
  loadGithubCredentials(database: Database): Promise<ReviewCredentials | undefined>;
  /** Fails with "Pull request not found." outside the board scope. */
  assertPullRequestInBoardScope(database: Database, pullRequestId: string, scope: BoardScope): Promise<void>;
  readReviewSettings(database: Database): Promise<ReviewSettings>;
  loadBoardItemForPullRequest(database: Database, pullRequestId: string): Promise<ReviewBoardItem>;
  pullRequestSource(options: PullRequestSourceOptions): PullRequestSource;
  codexReviewCall: CodexReviewCall;
  /** Runs codex in `directory`, the prompt on standard input. */
  runCodexIn(
    args: readonly string[],
    directory: string,
    stdin: string,
    onActivity?: (sentence: string) => void,
  ): Promise<CodexRunResult>;
  writeMutex: PromiseMutex;
  warn(message: string, error: unknown): void;
  now(): number;
}

export const pullRequestNotFoundText = "Pull request not found.";
export const reviewNeedsGithubText =
  "Reviewing needs GitHub access to fetch the diff. Configure GitHub in Settings first.";
export const reviewNeedsMirrorText =
  "A local git mirror is required to review a pull request. Install git and make sure the repository is reachable, then try again.";
export const reviewNeedsDiffText = "Could not compute this pull request's diff from the local mirror.";
export const diffNeedsGithubText = "Viewing the diff needs GitHub access. Configure GitHub in Settings first.";

export function reviewStaleReason(input: {
  storedHead: string;
  currentHead: string | null;
  storedFingerprint: string | null;
  currentFingerprint: string | null;
  promptVersion: number;
}): StaleReason | null {
  if (input.promptVersion !== reviewPromptVersion) return "review_contract_changed";
  if (input.currentHead === null || input.currentHead === input.storedHead) return null;
  if (
    input.storedFingerprint !== null &&
    input.currentFingerprint !== null &&
    input.storedFingerprint === input.currentFingerprint
  ) {
    return null;
  }
  return "code_changed";
}

export function reviewRunFromRow(
  row: ReviewRunRow,
  currentHead: string | null,
  currentFingerprint: string | null,
): ReviewRun {
  const promptVersion = row.prompt_version ?? 1;
  const staleReason = reviewStaleReason({
    storedHead: row.head_sha,
    currentHead,
    storedFingerprint: row.diff_fingerprint,
    currentFingerprint,
    promptVersion,
  });
  return {
    reviewer: row.reviewer,
    model: row.model,
    effort: row.effort ?? "",
    headSha: row.head_sha,
    promptVersion,
    generatedAt: row.generated_at,
    content: JSON.parse(row.content_json) as PrReview,
    staleReason,
    isStale: staleReason !== null,
  };
}

export interface ReviewRunWrite {
  reviewer: string;
  model: string;
  effort: string;
  headSha: string;
  diffFingerprint: string;
  promptVersion: number;
  contentJson: string;
  generatedAt: string;
}

/** One row per pull request: a later run replaces every column of the earlier one. */
function writeAiReviewRunRow(
  env: Pick<ReviewEnvironment, "writeMutex">,
  database: Database,
  pullRequestId: string,
  row: ReviewRunWrite,
): Promise<void> {
  return env.writeMutex(database, async () => {
    await database.execute(
      `insert into ai_review_runs
  (pull_request_id, reviewer, model, effort, head_sha, diff_fingerprint, prompt_version, content_json, generated_at)
values ($1, $2, $3, $4, $5, $6, $7, $8, $9)
on conflict (pull_request_id) do update set
  reviewer = excluded.reviewer, model = excluded.model, effort = excluded.effort, head_sha = excluded.head_sha,
  diff_fingerprint = excluded.diff_fingerprint, prompt_version = excluded.prompt_version,
  content_json = excluded.content_json, generated_at = excluded.generated_at`,
      [
        pullRequestId,
        row.reviewer,
        row.model,
        row.effort,
        row.headSha,
        row.diffFingerprint,
        row.promptVersion,
        row.contentJson,
        row.generatedAt,
      ],
    );
  });
}

async function loadRow(database: Database, pullRequestId: string): Promise<PullRequestRow | undefined> {
  return (await selectPullRequestRows(database, { id: pullRequestId }))[0];
}

/** The review threads of the diff view: threads newest first, then one per comment outside any thread. */
export async function loadDiffReviewThreads(database: Database, pullRequestId: string): Promise<DiffReviewThread[]> {
  const [threads, comments] = await Promise.all([
    selectReviewThreads(database, pullRequestId),
    selectReviewComments(database, pullRequestId),
  ]);
  const commentOf = (c: (typeof comments)[number]): DiffReviewThread["comments"][number] => ({
    id: c.id,
    authorLogin: c.author_login || "unknown",
    ...(c.author_name ? { authorName: c.author_name } : {}),
    ...(c.author_avatar_url ? { authorAvatarUrl: c.author_avatar_url } : {}),
    body: c.body,
    createdAt: c.created_at_github,
    ...(c.updated_at_github ? { updatedAt: c.updated_at_github } : {}),
    ...(typeof c.url === "string" ? { url: c.url } : {}),
  });
  const byThread = new Map<string, DiffReviewThread>();
  const result: DiffReviewThread[] = threads.map((t) => {
    const thread: DiffReviewThread = {
      id: t.id,
      isResolved: t.is_resolved === 1,
      isOutdated: t.is_outdated === 1,
      ...(t.file_path !== null ? { filePath: t.file_path } : {}),
      ...(t.line !== null ? { line: t.line } : {}),
      ...(t.start_line !== null ? { startLine: t.start_line } : {}),
      side: t.diff_side === "old" ? "old" : "new",
      comments: [],
    };
    byThread.set(t.id, thread);
    return thread;
  });
  for (const comment of comments) {
    const thread = comment.review_thread_id !== null ? byThread.get(comment.review_thread_id) : undefined;
    if (thread) {
      thread.comments.push(commentOf(comment));
    } else if (comment.review_thread_id === null) {
      result.push({
        id: `orphan:${comment.id}`,
        isResolved: false,
        isOutdated: false,
        ...(comment.file_path !== null ? { filePath: comment.file_path } : {}),
        ...(comment.line !== null ? { line: comment.line } : {}),
        side: "new",
        comments: [commentOf(comment)],
      });
    }
  }
  return result;
}

/** The mirror diff when there is one, else GitHub's list of changed files; null when GitHub does not know the pull request. */
async function listChangedFiles(
  env: ReviewEnvironment,
  row: PullRequestRow,
  credentials: ReviewCredentials,
  mirror: LocalMirror | null,
): Promise<DiffFile[] | null> {
  if (mirror) {
    const files = await env.mirrors.mirrorDiff(mirror);
    if (files !== null) return files;
  }
  const repositories = credentials.repositories.includes(row.repository_full_name)
    ? [...credentials.repositories]
    : [...credentials.repositories, row.repository_full_name];
  const source = env.pullRequestSource({
    token: credentials.token,
    repositories,
    ...(credentials.apiBaseUrl !== undefined ? { apiBaseUrl: credentials.apiBaseUrl } : {}),
  });
  return (
    (await source.listPullRequestChangedFiles({ repository: row.repository_full_name, number: row.number })) ?? null
  );
}

async function getDesktopPullRequestDiff(
  env: ReviewEnvironment,
  pullRequestId: string,
  scope: BoardScope = {},
): Promise<PullRequestDiff> {
  const database = await env.database();
  await env.assertPullRequestInBoardScope(database, pullRequestId, scope);
  const row = await loadRow(database, pullRequestId);
  if (!row) throw new Error(pullRequestNotFoundText);
  const credentials = await env.loadGithubCredentials(database);
  if (!credentials) throw new Error(diffNeedsGithubText);
  const mirror = await env.mirrors.prepareMirror(row, credentials);
  const [files, reviewThreads] = await Promise.all([
    listChangedFiles(env, row, credentials, mirror),
    loadDiffReviewThreads(database, pullRequestId),
  ]);
  return {
    headSha: mirror?.headSha ?? (row.latest_commit_sha || null),
    files: await linkTooLargeFiles(row, capDiffFiles(files ?? [])),
    reviewThreads,
  };
}

/** A file shown as too large links to it on GitHub's page of the pull request's files, as GitHub anchors it. */
async function linkTooLargeFiles(row: PullRequestRow, files: DiffFile[]): Promise<DiffFile[]> {
  const pullUrl = row.url.startsWith("https://")
    ? row.url.replace(/\/+$/, "")
    : `https://github.com/${row.repository_full_name}/pull/${row.number}`;
  const page = `${pullUrl}/files`;
  return Promise.all(
    files.map(async (file) =>
      file.tooLarge ? { ...file, githubUrl: `${page}#diff-${await sha256Hex(file.path)}` } : file,
    ),
  );
}

async function generateDesktopAiReview(
  env: ReviewEnvironment,
  pullRequestId: string,
  scope: BoardScope = {},
  onActivity?: (sentence: string) => void,
): Promise<ReviewRun> {
  const database = await env.database();
  const settings = await env.readReviewSettings(database);
  await env.assertPullRequestInBoardScope(database, pullRequestId, scope);
  const row = await loadRow(database, pullRequestId);
  if (!row) throw new Error(pullRequestNotFoundText);
  const credentials = await env.loadGithubCredentials(database);
  if (!credentials) throw new Error(reviewNeedsGithubText);
  const mirror = await env.mirrors.prepareMirror(row, credentials);
  if (!mirror) throw new Error(reviewNeedsMirrorText);
  const files = await env.mirrors.mirrorDiff(mirror);
  if (!files) throw new Error(reviewNeedsDiffText);

  const content = await reviewInWorktree(env, {
    database,
    pullRequestId,
    row,
    mirror,
    files,
    settings,
    ...(onActivity ? { onActivity } : {}),
  });

  const generatedAt = new Date(env.now()).toISOString();
  const fingerprint = await diffFingerprint(files);
  const stored: ReviewRunWrite = {
    reviewer: "codex",
    model: settings.model,
    effort: settings.effort,
    headSha: mirror.headSha,
    diffFingerprint: fingerprint,
    promptVersion: reviewPromptVersion,
    contentJson: JSON.stringify(content),
    generatedAt,
  };
  await writeAiReviewRunRow(env, database, pullRequestId, stored);
  return {
    reviewer: stored.reviewer,
    model: stored.model,
    effort: stored.effort,
    headSha: stored.headSha,
    promptVersion: stored.promptVersion,
    generatedAt,
    content,
    staleReason: null,
    isStale: false,
  };
}

/** Codex reviews a fresh checkout of the head, which is removed again however the review ends. */
async function reviewInWorktree(
  env: ReviewEnvironment,
  review: {
    database: Database;
    pullRequestId: string;
    row: PullRequestRow;
    mirror: LocalMirror;
    files: DiffFile[];
    settings: ReviewSettings;
    onActivity?: (sentence: string) => void;
  },
): Promise<PrReview> {
  const { database, pullRequestId, row, mirror, files, settings } = review;
  const worktreePath = joinPath(
    await env.appDataDir(),
    "review-worktrees",
    reviewWorktreeName(row.repository_full_name, row.number, mirror.headSha),
  );
  await env.mirrors.clearReviewWorktree(mirror.dir, worktreePath);
  try {
    await env.mirrors.addReviewWorktree(mirror, worktreePath);
    await env.hostCommand("prepare_review_worktree_for_codex", { worktreePath });
    const item = await env.loadBoardItemForPullRequest(database, pullRequestId);
    const threads = await loadDiffReviewThreads(database, pullRequestId);
    const prompt = reviewPromptOf(item, row, mirror.headSha, files, threads);
    const answer = await env.codexReviewCall(
      settings.model,
      settings.effort,
      { system: prompt.system, user: prompt.user, schemaName: prReviewSchemaName, schema: prReviewSchema },
      (args, stdin) => env.runCodexIn(args, worktreePath, stdin, review.onActivity),
    );
    return normalizeReview(
      answer,
      files.map((f) => ({ path: f.path, ...(f.patch !== undefined ? { patch: f.patch } : {}) })),
    );
  } finally {
    try {
      const removed = await env.mirrors.removeReviewWorktree(mirror.dir, worktreePath);
      if (removed.code !== 0) env.warn("Could not remove the review worktree:", removed.stderr.trim());
    } catch (error) {
      env.warn("Could not remove the review worktree:", error);
    }
  }
}

/** The review's prompt: the pull request, its diff and its review threads. */
function reviewPromptOf(
  item: ReviewBoardItem,
  row: PullRequestRow,
  headSha: string,
  files: readonly DiffFile[],
  threads: readonly DiffReviewThread[],
) {
  return buildReviewPrompt({
    repository: item.repository,
    number: item.number,
    title: item.title,
    authorLogin: item.authorLogin,
    ...(row.body ? { body: row.body } : {}),
    ...(row.base_ref ? { baseRef: row.base_ref } : {}),
    headSha,
    files: files.map((f) => ({
      path: f.path,
      status: f.status,
      additions: f.additions,
      deletions: f.deletions,
      ...(f.patch !== undefined ? { patch: f.patch } : {}),
    })),
    reviewThreads: threads.map((t) => ({
      id: t.id,
      status: t.isResolved ? "resolved" : "unresolved",
      isOutdated: t.isOutdated,
      ...(t.filePath !== undefined ? { filePath: t.filePath } : {}),
      ...(t.line !== undefined ? { line: t.line } : {}),
      side: t.side,
      comments: t.comments.map((c) => ({ author: c.authorLogin, body: c.body, createdAt: c.createdAt })),
    })),
  });
}

async function listDesktopAiReviews(
  env: ReviewEnvironment,
  pullRequestId: string,
  scope: BoardScope = {},
): Promise<ReviewRun[]> {
  const database = await env.database();
  await env.assertPullRequestInBoardScope(database, pullRequestId, scope);
  const row = await loadRow(database, pullRequestId);
  const currentHead = row?.latest_commit_sha || null;
  const rows = await database.select<ReviewRunRow>(
    `select reviewer, model, effort, head_sha, diff_fingerprint, prompt_version, content_json, generated_at
from ai_review_runs where pull_request_id = $1 order by generated_at desc`,
    [pullRequestId],
  );
  let currentFingerprint: string | null = null;
  if (row && currentHead !== null && rows.some((stored) => stored.head_sha !== currentHead)) {
    try {
      const credentials = await env.loadGithubCredentials(database);
      if (credentials) {
        const mirror = await env.mirrors.prepareMirror(row, credentials);
        const files = await listChangedFiles(env, row, credentials, mirror);
        currentFingerprint = files ? await diffFingerprint(files) : null;
      }
    } catch (error) {
      env.warn("Could not fingerprint the current review diff:", error);
      currentFingerprint = null;
    }
  }
  return rows.map((stored) => reviewRunFromRow(stored, currentHead, currentFingerprint));
}

/** The review operations bound to one environment. */
export function createReviewOperations(env: ReviewEnvironment) {
  return {
    getDesktopPullRequestDiff: (pullRequestId: string, scope?: BoardScope) =>
      getDesktopPullRequestDiff(env, pullRequestId, scope),
    /** `onActivity` is told what the agent says it is doing while it runs. */
    generateDesktopAiReview: (pullRequestId: string, scope?: BoardScope, onActivity?: (sentence: string) => void) =>
      generateDesktopAiReview(env, pullRequestId, scope, onActivity),
    listDesktopAiReviews: (pullRequestId: string, scope?: BoardScope) =>
      listDesktopAiReviews(env, pullRequestId, scope),
    writeAiReviewRunRow: (database: Database, pullRequestId: string, row: ReviewRunWrite) =>
      writeAiReviewRunRow(env, database, pullRequestId, row),
    listChangedFiles: (row: PullRequestRow, credentials: ReviewCredentials, mirror: LocalMirror | null) =>
      listChangedFiles(env, row, credentials, mirror),
    getDesktopMirrorStatus: env.mirrors.getDesktopMirrorStatus,
    deleteDesktopMirrors: env.mirrors.deleteDesktopMirrors,
  };
}
