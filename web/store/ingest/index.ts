// Writing fetched pull requests into the store: the people, the repository,
// the pull request, its child rows and its board item. The snapshots go in
// groups: one read decides whether and where to write each of a group; every
// write of the group then goes to the host as one batch, in one transaction,
// so a group is stored whole or not at all. Each pull request's version (its
// GitHub update time and raw payload) is still the last of its statements.
// rows.ts writes the statements, plan.ts plans a group, queue.ts pipelines
// the groups.

export {
  accountId,
  accountRow,
  collectAccountProfiles,
  defaultBoardRow,
  localProfileRow,
  repositoryId,
  unresolvedPullRequestMessage,
  type AccountInput,
  type AccountType,
  type LocalProfileInput,
} from "./rows";
export { ingestGroupLimits, type IngestOptions, type IngestResult } from "./plan";
export { createIngestQueue, ingestSnapshot, ingestSnapshots, type IngestGroupOptions, type IngestQueue } from "./queue";
export { mapSnapshotToPullRequest, normalizeLabelColor } from "./domain-form";
