// Everything the board needs to know about one pull request, fetched with one
// GraphQL query (or up to eight pull requests in one query) and REST requests
// for what GraphQL leaves out, handed on as snapshots.

export {
  buildSnapshot,
  completeRestPullRequest,
  factsFailureOf,
  fetchBatchedFacts,
  fetchPullRequestFacts,
  fetchPullRequestSnapshot,
  withoutReviewBodies,
  type BatchEntry,
  type BatchResult,
  type PullRequestLookup,
  type SnapshotFetchOptions,
} from "./fetch";
export { mapFactsNode, type FactsSize, type FetchedFacts, type MappedFactsNode } from "./snapshot-parts";
export { listAllReviews, listIssueComments } from "./rest";
