// The cache operations' environment from the page's data environment: its
// database handle, the GitHub settings and the vault's credentials, the
// board-scope check, GitHub's list of changed files over its fetch, and its
// clock, around the AI settings, provider and structured call handed in by the
// data-layer module.

import { createPullRequestSource } from "../github/source";
import type { DataEnvironment } from "../store/environment";
import { checkPullRequestInBoardScope } from "../store/read-models/scope";
import { readGithubSettings } from "../store/settings/store";
import type { LocalMirror, Mirrors } from "../review/mirrors";
import type { AiCacheEnvironment, BriefMirrorReads } from "../ai/cache/environment";

export type AiCacheProviderParts = Pick<
  AiCacheEnvironment,
  "readAiSettings" | "isAiActive" | "resolveAiProviderConfig" | "runStructuredCall"
> &
  Partial<Pick<AiCacheEnvironment, "mirrors">>;

export function aiCacheEnvironmentOf(environment: DataEnvironment, parts: AiCacheProviderParts): AiCacheEnvironment {
  return {
    database: environment.database,
    readGithubSettings,
    loadGithubCredentials: (database) => environment.vault.loadGithubCredentials(database),
    assertPullRequestInBoardScope: (database, pullRequestId, filter) =>
      checkPullRequestInBoardScope(database, pullRequestId, filter, readGithubSettings),
    async listGithubChangedFiles(credentials, row) {
      const repository = row.repository_full_name;
      const source = createPullRequestSource({
        token: credentials.token,
        repositories: [...credentials.repositories, repository],
        apiBaseUrl: credentials.apiBaseUrl,
        transport: { fetch: environment.fetch, host: environment.host },
      });
      return source.listPullRequestChangedFiles({ repository, number: Number(row.number) });
    },
    now: environment.now,
    ...parts,
  };
}

/**
 * The brief's mirror reads over the code review's mirrors: one mirror per
 * repository serves both. The changed files are the review's own list (the
 * mirror diff, else GitHub's).
 */
export function briefMirrorReadsOf(
  mirrors: Pick<Mirrors, "prepareMirror" | "loadThreadCodeContext" | "loadCommitContext">,
  listChangedFiles: (
    row: Parameters<BriefMirrorReads<LocalMirror>["listChangedFiles"]>[1],
    credentials: Parameters<BriefMirrorReads<LocalMirror>["listChangedFiles"]>[2],
    mirror: Parameters<BriefMirrorReads<LocalMirror>["listChangedFiles"]>[3],
  ) => ReturnType<BriefMirrorReads<LocalMirror>["listChangedFiles"]>,
): BriefMirrorReads<LocalMirror> {
  return {
    prepareMirror: (row, credentials) => mirrors.prepareMirror(row, credentials),
    loadThreadCodeContext: (mirror, threads) =>
      mirrors.loadThreadCodeContext(
        mirror,
        threads.map((thread) => ({
          isResolved: thread.status === "resolved",
          filePath: thread.filePath,
          line: thread.line,
        })),
      ),
    loadCommitContext: (mirror) => mirrors.loadCommitContext(mirror),
    listChangedFiles: (_database, row, credentials, mirror) => listChangedFiles(row, credentials, mirror),
  };
}
