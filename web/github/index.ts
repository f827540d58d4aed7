// The GitHub connection as the rest of the data layer uses it.

export { createGithubClient, requestTimeoutMs, type GithubClient, type GithubTransport } from "./client";
export { fetchPullRequestSnapshot, type PullRequestLookup } from "./facts";
export { buildSearchQuery, issueQueryMessage, type KnownPullRequestVersions } from "./listing";
export { iteratePages, mapWithConcurrency } from "./paging";
export {
  githubEndpoints,
  normalizeApiBaseUrl,
  parseRepositoryList,
  publicApiBaseUrl,
  publicWebBaseUrl,
  type GithubEndpoints,
} from "../store/settings/github-connection";
export {
  isUnchangedEntry,
  snapshotHasFacts,
  type FullPullRequestSnapshot,
  type PullRequestSnapshot,
  type UnchangedPullRequestEntry,
} from "../store/ingest/snapshot";
export {
  createPullRequestSource,
  type DiffFile,
  type ListPullRequestsRequest,
  type PullRequestSource,
  type PullRequestSourceOptions,
} from "./source";
