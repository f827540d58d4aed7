// The fake GitHub's REST answers in GitHub's own shapes: users, repositories,
// pull requests, reviews, comments, files and search items, with the API and
// web addresses of the world they are drawn from.

import { fakeNodeId, restState, type FakePullRequest, type FakeRepository, type FakeUser } from "./fake-github-model";

export interface RestAnswer {
  readonly status: number;
  readonly body: unknown;
  readonly headers?: Record<string, string>;
  /** A REST read that GitHub lets clients cache. */
  readonly cacheable?: boolean;
}

/** What the shapes read of the fake: where its API and web pages live, and its users. */
export interface RestWorld {
  readonly apiRoot: string;
  readonly webOrigin: string;
  user(login: string): FakeUser;
}

export function notFound(): RestAnswer {
  return {
    status: 404,
    body: { message: "Not Found", documentation_url: "https://docs.github.com/rest", status: "404" },
  };
}

export function restUser(world: RestWorld, login: string, withProfile = false) {
  const user = world.user(login);
  return {
    login: user.login,
    id: user.databaseId,
    node_id: user.nodeId,
    avatar_url: user.avatarUrl,
    url: `${world.apiRoot}/users/${user.login}`,
    html_url: `${world.webOrigin}/${user.login}`,
    type: user.login.endsWith("[bot]") ? "Bot" : "User",
    site_admin: false,
    ...(withProfile ? { name: user.name } : {}),
  };
}

export function restRepository(world: RestWorld, repository: FakeRepository) {
  return {
    id: repository.databaseId,
    node_id: repository.nodeId,
    name: repository.name,
    full_name: repository.fullName,
    private: false,
    owner: restUser(world, repository.owner),
    html_url: `${world.webOrigin}/${repository.fullName}`,
    url: `${world.apiRoot}/repos/${repository.fullName}`,
  };
}

export function restPull(world: RestWorld, pull: FakePullRequest, single: boolean) {
  const repository = pull.repository;
  const apiUrl = `${world.apiRoot}/repos/${repository.fullName}/pulls/${pull.number}`;
  const htmlUrl = `${world.webOrigin}/${repository.fullName}/pull/${pull.number}`;
  const base = {
    url: apiUrl,
    id: pull.databaseId,
    node_id: pull.nodeId,
    html_url: htmlUrl,
    diff_url: `${htmlUrl}.diff`,
    patch_url: `${htmlUrl}.patch`,
    issue_url: `${world.apiRoot}/repos/${repository.fullName}/issues/${pull.number}`,
    number: pull.number,
    state: restState(pull),
    locked: false,
    title: pull.title,
    user: pull.author ? restUser(world, pull.author) : null,
    body: pull.body,
    labels: pull.labels.map((label, index) => ({
      id: pull.databaseId * 100 + index,
      node_id: fakeNodeId("LA", pull.databaseId * 100 + index),
      url: `${world.apiRoot}/repos/${repository.fullName}/labels/${encodeURIComponent(label.name)}`,
      name: label.name,
      color: label.color,
      default: false,
      description: label.description,
    })),
    milestone: null,
    active_lock_reason: null,
    created_at: pull.createdAt,
    updated_at: pull.updatedAt,
    closed_at: pull.closedAt,
    merged_at: pull.mergedAt,
    merge_commit_sha: pull.state === "MERGED" ? pull.headRefOid : null,
    assignee: pull.assignees[0] ? restUser(world, pull.assignees[0]) : null,
    assignees: pull.assignees.map((login) => restUser(world, login)),
    requested_reviewers: pull.requestedReviewers.map((login) => restUser(world, login)),
    requested_teams: pull.requestedTeams.map((slug) => ({ name: slug, slug })),
    head: {
      label: `${repository.owner}:${pull.headRefName}`,
      ref: pull.headRefName,
      sha: pull.headRefOid,
      repo: restRepository(world, repository),
    },
    base: {
      label: `${repository.owner}:${pull.baseRefName}`,
      ref: pull.baseRefName,
      sha: pull.headRefOid.split("").reverse().join(""),
      repo: restRepository(world, repository),
    },
    author_association: "MEMBER",
    auto_merge: null,
    draft: pull.isDraft,
  };
  if (!single) return base;
  return {
    ...base,
    merged: pull.state === "MERGED",
    mergeable: pull.state === "OPEN" ? true : null,
    rebaseable: pull.state === "OPEN" ? true : null,
    mergeable_state: pull.state === "OPEN" ? "clean" : "unknown",
    merged_by: null,
    comments: pull.comments.length,
    review_comments: pull.threads.reduce((sum, thread) => sum + thread.comments.length, 0),
    maintainer_can_modify: false,
    commits: pull.commits.length,
    additions: pull.additions,
    deletions: pull.deletions,
    changed_files: pull.changedFiles,
  };
}

export function restReview(world: RestWorld, pull: FakePullRequest, review: FakePullRequest["reviews"][number]) {
  return {
    id: review.databaseId,
    node_id: review.nodeId,
    user: review.author ? restUser(world, review.author) : null,
    body: review.body,
    state: review.state,
    html_url: `${world.webOrigin}/${pull.repository.fullName}/pull/${pull.number}#pullrequestreview-${review.databaseId}`,
    pull_request_url: `${world.apiRoot}/repos/${pull.repository.fullName}/pulls/${pull.number}`,
    author_association: "MEMBER",
    ...(review.submittedAt ? { submitted_at: review.submittedAt } : {}),
    commit_id: review.commitOid,
  };
}

export function restIssueComment(
  world: RestWorld,
  pull: FakePullRequest,
  comment: FakePullRequest["comments"][number],
) {
  const htmlUrl = `${world.webOrigin}/${pull.repository.fullName}/pull/${pull.number}#issuecomment-${comment.databaseId}`;
  return {
    url: `${world.apiRoot}/repos/${pull.repository.fullName}/issues/comments/${comment.databaseId}`,
    html_url: htmlUrl,
    issue_url: `${world.apiRoot}/repos/${pull.repository.fullName}/issues/${pull.number}`,
    id: comment.databaseId,
    node_id: comment.nodeId,
    user: comment.author ? restUser(world, comment.author) : null,
    created_at: comment.createdAt,
    updated_at: comment.updatedAt,
    author_association: "MEMBER",
    body: comment.body,
  };
}

export function restFile(world: RestWorld, pull: FakePullRequest, file: FakePullRequest["files"][number]) {
  const blob = `${world.webOrigin}/${pull.repository.fullName}/blob/${pull.headRefOid}/${file.filename}`;
  return {
    sha: pull.headRefOid,
    filename: file.filename,
    status: file.status,
    additions: file.additions,
    deletions: file.deletions,
    changes: file.additions + file.deletions,
    blob_url: blob,
    raw_url: blob.replace("/blob/", "/raw/"),
    contents_url: `${world.apiRoot}/repos/${pull.repository.fullName}/contents/${file.filename}?ref=${pull.headRefOid}`,
    ...(file.patch !== undefined ? { patch: file.patch } : {}),
  };
}

export function searchItem(world: RestWorld, pull: FakePullRequest) {
  const rest = restPull(world, pull, false);
  const repositoryApi = `${world.apiRoot}/repos/${pull.repository.fullName}`;
  return {
    url: `${repositoryApi}/issues/${pull.number}`,
    repository_url: repositoryApi,
    labels_url: `${repositoryApi}/issues/${pull.number}/labels{/name}`,
    comments_url: `${repositoryApi}/issues/${pull.number}/comments`,
    html_url: rest.html_url,
    id: pull.databaseId,
    node_id: pull.nodeId,
    number: pull.number,
    title: pull.title,
    user: rest.user,
    labels: rest.labels,
    state: rest.state,
    locked: false,
    assignee: rest.assignee,
    assignees: rest.assignees,
    milestone: null,
    comments: pull.comments.length,
    created_at: pull.createdAt,
    updated_at: pull.updatedAt,
    closed_at: pull.closedAt,
    author_association: "MEMBER",
    draft: pull.isDraft,
    pull_request: {
      url: rest.url,
      html_url: rest.html_url,
      diff_url: rest.diff_url,
      patch_url: rest.patch_url,
      merged_at: pull.mergedAt,
    },
    body: pull.body,
    score: 1,
  };
}
