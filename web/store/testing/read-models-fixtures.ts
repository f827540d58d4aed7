// Snapshots as the GitHub listing hands them to the ingest, for store tests.

import type { FullPullRequestSnapshot, SnapshotReview, SnapshotThread } from "../ingest/snapshot";

export interface SnapshotInput {
  repository?: string;
  number: number;
  title?: string;
  state?: "open" | "closed";
  merged?: boolean;
  draft?: boolean;
  author?: string;
  createdAt?: string;
  updatedAt: string;
  headSha?: string;
  body?: string;
  labels?: { name: string; color?: string; description?: string }[];
  assignees?: string[];
  requestedReviewers?: string[];
  reviewRequests?: { reviewer_login: string; requested_at: string }[];
  reviews?: { login: string; state: string; submittedAt: string; commitId?: string; body?: string }[];
  threads?: SnapshotThread[];
  issueComments?: { id: string; login: string; body: string; createdAt: string }[];
  commits?: { sha: string; committedAt: string; headline?: string; author?: string }[];
  rollup?: { state: "success" | "failure" | "pending"; total_count?: number };
  additions?: number;
  deletions?: number;
  changedFiles?: number;
}

let reviewSerial = 0;

export function pullRequestSnapshot(input: SnapshotInput): FullPullRequestSnapshot {
  const repository = input.repository ?? "octo/app";
  const [owner] = repository.split("/");
  const url = `https://github.com/${repository}/pull/${input.number}`;
  const user = (login: string) => ({ login, avatar_url: `https://avatars.example/${login}` });
  return {
    repository: { full_name: repository, html_url: `https://github.com/${repository}`, owner: { login: owner! } },
    pull_request: {
      id: 1000 + input.number,
      node_id: `PR_${repository}_${input.number}`,
      number: input.number,
      title: input.title ?? `Pull request ${input.number}`,
      body: input.body ?? null,
      html_url: url,
      state: input.state ?? "open",
      draft: input.draft ?? false,
      merged: input.merged ?? false,
      merged_at: input.merged ? input.updatedAt : null,
      closed_at: input.state === "closed" ? input.updatedAt : null,
      created_at: input.createdAt ?? "2024-01-01T00:00:00Z",
      updated_at: input.updatedAt,
      user: user(input.author ?? "octo"),
      head: { sha: input.headSha ?? "head000", ref: "feature" },
      base: { ref: "main" },
      additions: input.additions ?? null,
      deletions: input.deletions ?? null,
      changed_files: input.changedFiles ?? null,
      labels: input.labels ?? [],
      assignees: (input.assignees ?? []).map(user),
      requested_reviewers: (input.requestedReviewers ?? []).map(user),
    },
    reviews: (input.reviews ?? []).map((review): SnapshotReview => ({
      id: ++reviewSerial,
      node_id: `PRR_${input.number}_${reviewSerial}`,
      state: review.state,
      submitted_at: review.submittedAt,
      commit_id: review.commitId ?? null,
      body: review.body ?? null,
      user: user(review.login),
    })),
    review_requests: input.reviewRequests ?? [],
    review_threads: input.threads ?? [],
    issue_comments: (input.issueComments ?? []).map((comment) => ({
      id: comment.id,
      author: { login: comment.login },
      body: comment.body,
      created_at: comment.createdAt,
      url: `${url}#issuecomment-${comment.id}`,
    })),
    commits: (input.commits ?? []).map((commit) => ({
      sha: commit.sha,
      committed_at: commit.committedAt,
      message_headline: commit.headline ?? "Change",
      ...(commit.author ? { author_login: commit.author } : {}),
    })),
    ...(input.rollup ? { status_check_rollup: input.rollup } : {}),
  };
}
