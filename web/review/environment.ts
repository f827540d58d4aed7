// The review environment made from the page's data environment: the host's
// git and codex, its folders and commands, the stored settings, the vault's
// GitHub credentials.

import { z } from "zod";
import { codexReviewCall } from "../ai/codex/calls";
import type { CodexRunnerOperations } from "../ai/codex/runner";
import { readReviewSettings } from "../ai/settings-operations";
import { createPullRequestSource } from "../github/source";
import type { Database } from "../store/database";
import type { DataEnvironment } from "../store/environment";
import { selectPullRequestRows } from "../store/read-models/queries";
import { boardFilterOf } from "../store/read-models/scope";
import { writeMutex } from "../store/write-mutex";
import type { BoardScope } from "../turn/types";
import { createRunGit, hostProcessExecute } from "./git";
import { mirrorsOf, type MirrorEnvironment } from "./mirrors";
import type { CodexReviewCall, ReviewBoardItem, ReviewEnvironment } from "./runs";

/** What the review takes beyond the data environment. */
export interface ReviewParts {
  /** Fails with "Pull request not found." unless the pull request is in the filter, or on the board without one. */
  assertPullRequestInBoardScope(database: Database, pullRequestId: string, filter?: string): Promise<void>;
  /** The page's codex runs; their child-process environment is git's too. */
  codex: Pick<CodexRunnerOperations, "childProcessEnvironment" | "runCodexIn">;
  codexReviewCall?: CodexReviewCall;
  loadBoardItemForPullRequest?: (database: Database, pullRequestId: string) => Promise<ReviewBoardItem>;
}

export function mirrorEnvironmentOf(
  environment: DataEnvironment,
  childProcessEnvironment: () => Promise<Record<string, string>> = async () => ({}),
): MirrorEnvironment {
  let appData: Promise<string> | undefined;
  return {
    runGit: createRunGit(hostProcessExecute(environment.host.call), childProcessEnvironment),
    hostAvailable: () => environment.host.available(),
    appDataDir() {
      appData ??= environment.host
        .call("path:resolve_directory", { directory: "appData" }, z.string().min(1))
        .catch((error: unknown) => {
          appData = undefined;
          throw error;
        });
      return appData;
    },
    hostCommand: async <T>(name: string, args: Record<string, unknown> = {}) =>
      (await environment.host.call(name, args)) as T,
    warn: (message, error) => console.warn(message, error),
  };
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

export function reviewEnvironmentOf(environment: DataEnvironment, parts: ReviewParts): ReviewEnvironment {
  const mirrorEnvironment = mirrorEnvironmentOf(environment, parts.codex.childProcessEnvironment);
  return {
    database: environment.database,
    mirrors: mirrorsOf(mirrorEnvironment),
    appDataDir: mirrorEnvironment.appDataDir,
    hostCommand: mirrorEnvironment.hostCommand,
    loadGithubCredentials: (database) => environment.vault.loadGithubCredentials(database),
    assertPullRequestInBoardScope: (database, id, scope: BoardScope) =>
      parts.assertPullRequestInBoardScope(database, id, boardFilterOf(scope)),
    readReviewSettings,
    loadBoardItemForPullRequest: parts.loadBoardItemForPullRequest ?? loadReviewBoardItem,
    pullRequestSource: (options) =>
      createPullRequestSource({
        ...options,
        transport: { fetch: environment.fetch, host: environment.host, ...options.transport },
      }),
    codexReviewCall: parts.codexReviewCall ?? codexReviewCall,
    runCodexIn: parts.codex.runCodexIn,
    writeMutex,
    warn: (message, error) => console.warn(message, error),
    now: environment.now,
  };
}
