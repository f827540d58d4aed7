// REST requests for what one GraphQL page leaves out: every review, and issue
// comments beyond the first page.

import { z } from "zod";
import type { GithubClient } from "../client";
import { iteratePages } from "../paging";
import type { SnapshotIssueComment, SnapshotReview } from "../../store/ingest/snapshot";
import { errorText } from "../../store/values";
import { issueComment, present } from "./snapshot-parts";
import { text } from "./schema";

const maxIssueCommentPages = 10;

export const restObject = z.looseObject({});
const restReview = z.looseObject({ id: z.union([z.number(), z.string()]).nullish() });
const restIssueComment = z.looseObject({
  id: z.union([z.number(), z.string()]).nullish(),
  node_id: text,
  user: z.looseObject({ login: text }).nullish(),
  body: text,
  created_at: text,
  updated_at: text,
  html_url: text,
});

/** Every REST review of the pull request, as GitHub returns them (with bodies). */
export async function listAllReviews(
  client: GithubClient,
  owner: string,
  name: string,
  number: number,
): Promise<SnapshotReview[]> {
  const reviews: SnapshotReview[] = [];
  for await (const page of iteratePages(client, "GET /repos/{owner}/{repo}/pulls/{pull_number}/reviews", {
    owner,
    repo: name,
    pull_number: number,
  })) {
    for (const item of page) {
      if (restReview.safeParse(item).success) reviews.push(item as SnapshotReview);
    }
  }
  return reviews;
}

/** Up to 1000 issue comments through REST, or undefined when that fails. */
export async function listIssueComments(
  client: GithubClient,
  owner: string,
  name: string,
  number: number,
): Promise<SnapshotIssueComment[] | undefined> {
  try {
    const comments: SnapshotIssueComment[] = [];
    let pages = 0;
    for await (const page of iteratePages(client, "GET /repos/{owner}/{repo}/issues/{issue_number}/comments", {
      owner,
      repo: name,
      issue_number: number,
    })) {
      for (const item of page) {
        const parsed = restIssueComment.safeParse(item);
        if (!parsed.success) continue;
        const comment = parsed.data;
        const mapped = issueComment(
          comment.node_id ?? (present(comment.id) ? String(comment.id) : undefined),
          comment.user?.login ? { login: comment.user.login } : undefined,
          comment.body,
          comment.created_at,
          comment.updated_at,
          comment.html_url,
        );
        if (mapped) comments.push(mapped);
      }
      pages += 1;
      if (pages >= maxIssueCommentPages) break;
    }
    return comments;
  } catch (error) {
    console.warn(`Could not list the issue comments of ${owner}/${name}#${number}:`, errorText(error));
    return undefined;
  }
}
