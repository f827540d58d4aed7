// The review environment made from the page's data environment: the host's
// git and codex, its folders and commands, the stored settings, the vault's
// GitHub credentials.

import { z } from "zod";
import { isDesktopShell } from "../frame/shell";
import { createPullRequestSource } from "../github/source";
import type { Database } from "../store/database";
import type { DataEnvironment } from "../store/environment";
import { selectPullRequestRows } from "../store/read-models/queries";
import { boardFilterOf } from "../store/read-models/scope";
import { getSetting } from "../store/settings/store";
import { writeMutex } from "../store/write-mutex";
import type { BoardScope } from "../turn/types";
import { createRunGit, hostProcessExecute } from "./git";
import { mirrorsOf, type MirrorEnvironment, type Mirrors } from "./mirrors";
import type { CodexReviewCall, ReviewBoardItem, ReviewEnvironment, ReviewSettings } from "./runs";

/** What the review takes beyond the data environment. */
export interface ReviewParts {
  /** Fails with "Pull request not found." unless the pull request is in the filter, or on the board without one. */
  assertPullRequestInBoardScope(database: Database, pullRequestId: string, filter?: string): Promise<void>;
  /** The search path codex and git get; the host's own when it gives none. */
  childProcessEnvironment?: () => Promise<Record<string, string>>;
  readReviewSettings?: (database: Database) => Promise<ReviewSettings>;
  codexReviewCall?: CodexReviewCall;
  loadBoardItemForPullRequest?: (database: Database, pullRequestId: string) => Promise<ReviewBoardItem>;
}

export function mirrorEnvironmentOf(
  environment: DataEnvironment,
  childProcessEnvironment: () => Promise<Record<string, string>> = async () => ({}),
): MirrorEnvironment {
  let appData: Promise<string> | undefined;
  return {
    runGit: createRunGit(hostProcessExecute(environment.hostCall), childProcessEnvironment),
    isDesktopShell,
    appDataDir() {
      appData ??= environment
        .hostCall("path:resolve_directory", { directory: "appData" }, z.string().min(1))
        .catch((error: unknown) => {
          appData = undefined;
          throw error;
        });
      return appData;
    },
    hostCommand: async <T>(name: string, args: Record<string, unknown> = {}) =>
      (await environment.hostCall(name, args)) as T,
    warn: (message, error) => console.warn(message, error),
  };
}

/** "ai-review": model and effort, each falling back on its own. */
export async function readStoredReviewSettings(database: Database): Promise<ReviewSettings> {
  let value: unknown;
  try {
    value = JSON.parse((await getSetting(database, "ai-review")) ?? "null");
  } catch {
    value = null;
  }
  const record =
    typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
  const model = typeof record.model === "string" && record.model.trim() !== "" ? record.model.trim() : "gpt-5.5";
  const effort =
    record.effort === "low" || record.effort === "medium" || record.effort === "high" ? record.effort : "high";
  return { model, effort };
}

/** The review's view of a pull request: its repository, number, title and author. */
export async function loadReviewBoardItem(database: Database, pullRequestId: string): Promise<ReviewBoardItem> {
  const row = (await selectPullRequestRows(database, { id: pullRequestId }))[0];
  if (!row) throw new Error("Pull request not found.");
  return {
    repository: row.repository_full_name,
    number: row.number,
    title: row.title,
    authorLogin: row.author_login ?? "unknown",
  };
}

const codexMissing: CodexReviewCall = async () => {
  throw new Error("Could not run the Codex CLI. Install it and sign in with `codex login`, then try again.");
};

export function reviewEnvironmentOf(
  environment: DataEnvironment,
  parts: ReviewParts,
): ReviewEnvironment & { mirrors: Mirrors } {
  const childProcessEnvironment = parts.childProcessEnvironment ?? (async () => ({}));
  const mirrorEnvironment = mirrorEnvironmentOf(environment, childProcessEnvironment);
  const execute = hostProcessExecute(environment.hostCall);
  return {
    database: environment.database,
    mirrors: mirrorsOf(mirrorEnvironment),
    appDataDir: mirrorEnvironment.appDataDir,
    hostCommand: mirrorEnvironment.hostCommand,
    loadGithubCredentials: (database) => environment.vault.loadGithubCredentials(database),
    assertPullRequestInBoardScope: (database, id, scope: BoardScope) =>
      parts.assertPullRequestInBoardScope(database, id, boardFilterOf(scope)),
    readReviewSettings: parts.readReviewSettings ?? readStoredReviewSettings,
    loadBoardItemForPullRequest: parts.loadBoardItemForPullRequest ?? loadReviewBoardItem,
    pullRequestSource: (options) =>
      createPullRequestSource({ ...options, transport: { fetch: environment.fetch, ...options.transport } }),
    codexReviewCall: parts.codexReviewCall ?? codexMissing,
    async runCodexIn(args, directory, stdin) {
      const outcome = await execute("codex", args, {
        cwd: directory,
        env: await childProcessEnvironment(),
        ...(stdin !== undefined ? { stdin } : {}),
      });
      return { code: outcome.code ?? -1, stdout: outcome.stdout, stderr: outcome.stderr };
    },
    writeMutex,
    warn: (message, error) => console.warn(message, error),
    now: environment.now,
  };
}
