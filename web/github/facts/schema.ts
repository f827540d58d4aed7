// The GraphQL answers of the facts queries, read leniently: every member may
// be missing or null.

import { z } from "zod";
import { compileSchema } from "../../edge/compiled-schema";

export const text = z.string().nullish();
const count = z.number().nullish();
const flag = z.boolean().nullish();
const pageInfo = z.object({ hasNextPage: flag, endCursor: text }).nullish();
const person = z.object({ login: text, name: text, avatarUrl: text });

function nodesOf<T extends z.ZodType>(node: T) {
  return z.object({ nodes: z.array(node.nullable()).nullish() }).nullish();
}

/** A connection the fetch may page through further. */
function pagedNodesOf<T extends z.ZodType>(node: T) {
  return z.object({ totalCount: count, pageInfo, nodes: z.array(node.nullable()).nullish() }).nullish();
}

const checkContext = z.object({
  __typename: text,
  id: text,
  name: text,
  status: text,
  conclusion: text,
  startedAt: text,
  completedAt: text,
  detailsUrl: text,
  checkSuite: z.object({ app: z.object({ slug: text }).nullish() }).nullish(),
  context: text,
  state: text,
  targetUrl: text,
  createdAt: text,
});

const threadComment = z.object({
  id: text,
  author: person.nullish(),
  body: text,
  path: text,
  line: count,
  createdAt: text,
  updatedAt: text,
  url: text,
});

export const factsNodeSchema = z.object({
  databaseId: count,
  id: text,
  number: count,
  title: text,
  body: text,
  url: text,
  state: text,
  isDraft: flag,
  createdAt: text,
  updatedAt: text,
  closedAt: text,
  mergedAt: text,
  author: person.nullish(),
  baseRefName: text,
  headRefName: text,
  headRefOid: text,
  labels: nodesOf(z.object({ name: text, color: text, description: text })),
  assignees: nodesOf(person),
  reviewRequests: nodesOf(z.object({ requestedReviewer: person.nullish() })),
  additions: count,
  deletions: count,
  changedFiles: count,
  reviewDecision: text,
  commits: nodesOf(
    z.object({
      commit: z
        .object({
          oid: text,
          statusCheckRollup: z
            .object({
              state: text,
              contexts: z.object({ totalCount: count, nodes: z.array(checkContext.nullable()).nullish() }).nullish(),
            })
            .nullish(),
        })
        .nullish(),
    }),
  ),
  recentCommits: nodesOf(
    z.object({
      commit: z
        .object({
          oid: text,
          committedDate: text,
          messageHeadline: text,
          author: z.object({ user: z.object({ login: text }).nullish() }).nullish(),
        })
        .nullish(),
    }),
  ),
  timelineItems: nodesOf(z.object({ createdAt: text, requestedReviewer: z.object({ login: text }).nullish() })),
  reviews: pagedNodesOf(
    z.object({
      databaseId: count,
      id: text,
      state: text,
      submittedAt: text,
      author: person.nullish(),
      commit: z.object({ oid: text }).nullish(),
    }),
  ),
  comments: pagedNodesOf(
    z.object({
      databaseId: count,
      id: text,
      author: person.nullish(),
      body: text,
      createdAt: text,
      updatedAt: text,
      url: text,
    }),
  ),
  reviewThreads: pagedNodesOf(
    z.object({
      id: text,
      isResolved: flag,
      isOutdated: flag,
      path: text,
      line: count,
      startLine: count,
      diffSide: text,
      comments: nodesOf(threadComment),
    }),
  ),
});

export type FactsNode = z.infer<typeof factsNodeSchema>;
export type Person = z.infer<typeof person>;

export const graphqlErrorSchema = z.object({ path: z.array(z.union([z.string(), z.number()])).nullish() });
export const graphqlAnswerSchema = z.object({
  data: z.record(z.string(), z.unknown()).nullish(),
  errors: z.array(z.unknown()).nullish(),
});

// Every answer of a sync is checked: through closures, not zod's general path.
export const factsNodeCheck = compileSchema(factsNodeSchema);
export const graphqlAnswerCheck = compileSchema(graphqlAnswerSchema);
