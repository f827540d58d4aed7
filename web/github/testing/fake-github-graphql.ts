// The fake's GraphQL endpoint: real graphql-js execution against GitHub's
// public schema, over views of the fake's state. A document that GitHub would
// refuse is refused here too, with GitHub's error shapes.

import { schema as githubSchema } from "@octokit/graphql-schema";
import {
  buildClientSchema,
  execute,
  GraphQLError,
  parse,
  validate,
  type DocumentNode,
  type GraphQLSchema,
  type OperationDefinitionNode,
} from "graphql";
import type { FakeCheck, FakePullRequest, FakeRepository, FakeUser } from "./fake-github-model";

let cachedSchema: GraphQLSchema | undefined;

/** GitHub's public schema, built once per process. */
export function githubGraphqlSchema(): GraphQLSchema {
  cachedSchema ??= buildClientSchema(githubSchema.json as Parameters<typeof buildClientSchema>[0]);
  return cachedSchema;
}

export interface FakeGraphqlWorld {
  findRepository(owner: string, name: string): FakeRepository | undefined;
  user(login: string): FakeUser;
  viewerLogin: string;
  webOrigin: string;
}

interface ConnectionArguments {
  first?: number | null;
  last?: number | null;
  after?: string | null;
  before?: string | null;
}

/** GitHub-style errors carry a `type` beside the message. */
function githubError(type: string, message: string): GraphQLError {
  return new GraphQLError(message, { extensions: { type } });
}

function cursorOf(index: number): string {
  return btoa(`cursor:v2:${index}`);
}

function indexOfCursor(cursor: string): number {
  let decoded: string;
  try {
    decoded = atob(cursor);
  } catch {
    throw githubError("INVALID_CURSOR_ARGUMENTS", `\`${cursor}\` does not appear to be a valid cursor.`);
  }
  const match = /^cursor:v2:(\d+)$/.exec(decoded);
  if (!match) throw githubError("INVALID_CURSOR_ARGUMENTS", `\`${cursor}\` does not appear to be a valid cursor.`);
  return Number(match[1]);
}

function connection<T>(field: string, items: readonly T[], args: ConnectionArguments) {
  const { first, last, after, before } = args;
  if ((first === undefined || first === null) && (last === undefined || last === null)) {
    throw githubError(
      "MISSING_PAGINATION_BOUNDARIES",
      `You must provide a \`first\` or \`last\` value to properly paginate the \`${field}\` connection.`,
    );
  }
  for (const [name, value] of [
    ["first", first],
    ["last", last],
  ] as const) {
    if (typeof value === "number" && (value < 0 || value > 100)) {
      throw githubError(
        "EXCESSIVE_PAGINATION",
        `Requesting ${value} records on the \`${field}\` connection exceeds the \`${name}\` limit of 100 records.`,
      );
    }
  }
  let start = after ? indexOfCursor(after) + 1 : 0;
  let end = before ? Math.min(indexOfCursor(before), items.length) : items.length;
  const windowEnd = end;
  if (typeof first === "number") end = Math.min(end, start + first);
  if (typeof last === "number") start = Math.max(start, end - last);
  const nodes = items.slice(start, end);
  return {
    totalCount: items.length,
    nodes,
    edges: nodes.map((node, offset) => ({ cursor: cursorOf(start + offset), node })),
    pageInfo: {
      hasNextPage: typeof first === "number" ? end < windowEnd : false,
      hasPreviousPage: typeof last === "number" ? start > (after ? indexOfCursor(after) + 1 : 0) : false,
      startCursor: nodes.length > 0 ? cursorOf(start) : null,
      endCursor: nodes.length > 0 ? cursorOf(end - 1) : null,
    },
  };
}

function actorView(world: FakeGraphqlWorld, login: string | null) {
  if (!login) return null;
  const user = world.user(login);
  const isBot = login.endsWith("[bot]");
  return {
    __typename: isBot ? "Bot" : "User",
    login: isBot ? login.slice(0, -"[bot]".length) : login,
    name: user.name,
    avatarUrl: () => user.avatarUrl,
    url: `${world.webOrigin}/${login}`,
  };
}

function checkView(check: FakeCheck) {
  if (check.kind === "StatusContext") {
    return {
      __typename: "StatusContext",
      id: check.nodeId,
      context: check.context,
      state: check.state,
      targetUrl: check.targetUrl,
      createdAt: check.createdAt,
    };
  }
  return {
    __typename: "CheckRun",
    id: check.nodeId,
    name: check.name,
    status: check.status,
    conclusion: check.conclusion,
    startedAt: check.startedAt,
    completedAt: check.completedAt,
    detailsUrl: check.detailsUrl,
    checkSuite: { app: check.appSlug ? { slug: check.appSlug } : null },
  };
}

function pullRequestView(world: FakeGraphqlWorld, pull: FakePullRequest) {
  const url = `${world.webOrigin}/${pull.repository.fullName}/pull/${pull.number}`;
  const visibleReviews = pull.reviews.filter(
    (review) => review.state !== "PENDING" || review.author === world.viewerLogin,
  );
  return {
    __typename: "PullRequest",
    databaseId: pull.databaseId,
    id: pull.nodeId,
    number: pull.number,
    title: pull.title,
    body: pull.body ?? "",
    url,
    state: pull.state,
    isDraft: pull.isDraft,
    createdAt: pull.createdAt,
    updatedAt: pull.updatedAt,
    closedAt: pull.closedAt,
    mergedAt: pull.mergedAt,
    author: () => actorView(world, pull.author),
    baseRefName: pull.baseRefName,
    headRefName: pull.headRefName,
    headRefOid: pull.headRefOid,
    labels: (args: ConnectionArguments) => connection("labels", pull.labels, args),
    assignees: (args: ConnectionArguments) =>
      connection(
        "assignees",
        pull.assignees.map((login) => actorView(world, login)),
        args,
      ),
    reviewRequests: (args: ConnectionArguments) =>
      connection(
        "reviewRequests",
        [
          ...pull.requestedReviewers.map((login) => ({ requestedReviewer: actorView(world, login) })),
          ...pull.requestedTeams.map((slug) => ({
            requestedReviewer: { __typename: "Team", slug, name: slug, combinedSlug: slug },
          })),
        ],
        args,
      ),
    additions: pull.additions,
    deletions: pull.deletions,
    changedFiles: pull.changedFiles,
    reviewDecision: pull.reviewDecision,
    commits: (args: ConnectionArguments) =>
      connection(
        "commits",
        pull.commits.map((commit, index) => ({
          commit: {
            oid: commit.oid,
            committedDate: commit.committedDate,
            messageHeadline: commit.messageHeadline,
            author: { user: commit.authorLogin ? actorView(world, commit.authorLogin) : null },
            // Only the head commit carries the pull request's checks here.
            statusCheckRollup:
              index === pull.commits.length - 1 && pull.rollupState
                ? {
                    state: pull.rollupState,
                    contexts: (contextArgs: ConnectionArguments) =>
                      connection("contexts", pull.checks.map(checkView), contextArgs),
                  }
                : null,
          },
        })),
        args,
      ),
    timelineItems: (args: ConnectionArguments & { itemTypes?: string[] | null }) => {
      const wanted = args.itemTypes ?? ["REVIEW_REQUESTED_EVENT"];
      const events = wanted.includes("REVIEW_REQUESTED_EVENT")
        ? pull.reviewRequestEvents.map((event) => ({
            __typename: "ReviewRequestedEvent",
            createdAt: event.createdAt,
            requestedReviewer: actorView(world, event.login),
          }))
        : [];
      return connection("timelineItems", events, args);
    },
    reviews: (args: ConnectionArguments) =>
      connection(
        "reviews",
        visibleReviews.map((review) => ({
          databaseId: review.databaseId,
          id: review.nodeId,
          state: review.state,
          submittedAt: review.submittedAt,
          body: review.body,
          author: actorView(world, review.author),
          commit: { oid: review.commitOid },
        })),
        args,
      ),
    comments: (args: ConnectionArguments) =>
      connection(
        "comments",
        pull.comments.map((comment) => ({
          databaseId: comment.databaseId,
          id: comment.nodeId,
          author: actorView(world, comment.author),
          body: comment.body,
          createdAt: comment.createdAt,
          updatedAt: comment.updatedAt,
          url: `${url}#issuecomment-${comment.databaseId}`,
        })),
        args,
      ),
    reviewThreads: (args: ConnectionArguments) =>
      connection(
        "reviewThreads",
        pull.threads.map((thread) => ({
          id: thread.nodeId,
          isResolved: thread.isResolved,
          isOutdated: thread.isOutdated,
          path: thread.path,
          line: thread.line,
          startLine: thread.startLine,
          diffSide: thread.diffSide,
          comments: (commentArgs: ConnectionArguments) =>
            connection(
              "comments",
              thread.comments.map((comment) => ({
                id: comment.nodeId,
                databaseId: comment.databaseId,
                author: actorView(world, comment.author),
                body: comment.body,
                path: comment.path,
                line: comment.line,
                createdAt: comment.createdAt,
                updatedAt: comment.updatedAt,
                url: `${url}#discussion_r${comment.databaseId}`,
              })),
              commentArgs,
            ),
        })),
        args,
      ),
  };
}

function repositoryView(world: FakeGraphqlWorld, repository: FakeRepository) {
  return {
    __typename: "Repository",
    id: repository.nodeId,
    databaseId: repository.databaseId,
    name: repository.name,
    nameWithOwner: repository.fullName,
    pullRequest: ({ number }: { number: number }) => {
      const pull = repository.pullRequests.find((candidate) => candidate.number === number);
      if (!pull) {
        throw githubError("NOT_FOUND", `Could not resolve to a PullRequest with the number of ${number}.`);
      }
      if (pull.graphqlFailures > 0) {
        pull.graphqlFailures -= 1;
        throw githubError("INTERNAL", "Something went wrong while resolving this pull request.");
      }
      return pullRequestView(world, pull);
    },
  };
}

export interface GraphqlRequestSummary {
  readonly operationName: string | undefined;
  /** The number of top-level fields of the operation (one per alias of a batched query). */
  readonly topLevelFields: number;
}

const parsedDocuments = new Map<string, { document?: DocumentNode; errors: readonly GraphQLError[] }>();

function parseAndValidate(query: string) {
  let known = parsedDocuments.get(query);
  if (!known) {
    try {
      const document = parse(query);
      known = { document, errors: validate(githubGraphqlSchema(), document) };
    } catch (error) {
      known = { errors: [error instanceof GraphQLError ? error : new GraphQLError(String(error))] };
    }
    if (parsedDocuments.size > 200) parsedDocuments.clear();
    parsedDocuments.set(query, known);
  }
  return known;
}

function summarise(document: DocumentNode | undefined, operationName: string | undefined): GraphqlRequestSummary {
  const operations = (document?.definitions ?? []).filter(
    (definition): definition is OperationDefinitionNode => definition.kind === "OperationDefinition",
  );
  const operation = operations.find((candidate) => candidate.name?.value === operationName) ?? operations[0];
  return { operationName: operation?.name?.value, topLevelFields: operation?.selectionSet.selections.length ?? 0 };
}

export function summariseGraphqlRequest(query: string, operationName?: string): GraphqlRequestSummary {
  return summarise(parseAndValidate(query).document, operationName);
}

/** The JSON body GitHub would answer with (HTTP 200 in every case). */
export function runGraphql(
  world: FakeGraphqlWorld,
  query: string,
  variables: Record<string, unknown> | undefined,
  operationName: string | undefined,
): Record<string, unknown> {
  const { document, errors } = parseAndValidate(query);
  if (!document || errors.length > 0) {
    return { errors: errors.map((error) => ({ ...error.toJSON(), type: "INVALID_QUERY" })) };
  }
  const rootValue = {
    repository: ({ owner, name }: { owner: string; name: string }) => {
      const repository = world.findRepository(owner, name);
      if (!repository) {
        throw githubError("NOT_FOUND", `Could not resolve to a Repository with the name '${owner}/${name}'.`);
      }
      return repositoryView(world, repository);
    },
    viewer: () => actorView(world, world.viewerLogin),
  };
  const result = execute({
    schema: githubGraphqlSchema(),
    document,
    rootValue,
    variableValues: variables ?? {},
    operationName,
  });
  if (result instanceof Promise) throw new Error("The fake's resolvers are synchronous.");
  const body: Record<string, unknown> = { data: result.data ?? null };
  if (result.errors && result.errors.length > 0) {
    body.errors = result.errors.map((error) => {
      const { extensions, ...rest } = error.toJSON();
      const type = typeof extensions?.type === "string" ? extensions.type : undefined;
      return type ? { type, ...rest } : rest;
    });
  }
  return body;
}
