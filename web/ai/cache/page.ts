// The cache operations' environment from the page's data environment: its
// database handle, the GitHub settings and the vault's credentials, the
// board-scope check, GitHub's list of changed files over its fetch, and its
// clock, around the AI settings, provider and structured call handed in by the
// data-layer module.

import { createPullRequestSource } from "../../github/source";
import type { DataEnvironment } from "../../store/environment";
import { checkPullRequestInBoardScope } from "../../store/read-models/scope";
import { readGithubSettings } from "../../store/settings/store";
import type { AiCacheEnvironment } from "./environment";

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
        transport: { fetch: environment.fetch },
      });
      return source.listPullRequestChangedFiles({ repository, number: Number(row.number) });
    },
    now: environment.now,
    ...parts,
  };
}
