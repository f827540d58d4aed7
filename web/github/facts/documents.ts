// The GraphQL documents of the facts fetch. Every document built here is
// checked against GitHub's public schema by a test.

// Every request carries its document, which the page, the host and GitHub
// each read again: sent with single spaces for the indentation and line
// breaks (the documents hold no strings or comments that this would change).
function compact(document: string): string {
  return document.replace(/\s+/g, " ").trim();
}

export const pullRequestFactsFragment = compact(`fragment PullRequestFacts on PullRequest {
  databaseId
  id
  number
  title
  body
  url
  state
  isDraft
  createdAt
  updatedAt
  closedAt
  mergedAt
  author {
    login
    ... on User {
      name
    }
    avatarUrl
  }
  baseRefName
  headRefName
  headRefOid
  labels(first: 100) {
    nodes {
      name
      color
      description
    }
  }
  assignees(first: 100) {
    nodes {
      login
      name
      avatarUrl
    }
  }
  reviewRequests(first: 100) {
    nodes {
      requestedReviewer {
        ... on User {
          login
          name
          avatarUrl
        }
      }
    }
  }
  additions
  deletions
  changedFiles
  reviewDecision
  commits(last: 1) {
    nodes {
      commit {
        oid
        statusCheckRollup {
          state
          contexts(first: 100) {
            totalCount
            nodes {
              __typename
              ... on CheckRun {
                id
                name
                status
                conclusion
                startedAt
                completedAt
                detailsUrl
                checkSuite {
                  app {
                    slug
                  }
                }
              }
              ... on StatusContext {
                id
                context
                state
                targetUrl
                createdAt
              }
            }
          }
        }
      }
    }
  }
  recentCommits: commits(last: 30) {
    nodes {
      commit {
        oid
        committedDate
        messageHeadline
        author {
          user {
            login
          }
        }
      }
    }
  }
  timelineItems(itemTypes: [REVIEW_REQUESTED_EVENT], last: 100) {
    nodes {
      ... on ReviewRequestedEvent {
        createdAt
        requestedReviewer {
          ... on User {
            login
          }
        }
      }
    }
  }
  reviews(first: 100) {
    totalCount
    pageInfo {
      hasNextPage
    }
    nodes {
      databaseId
      id
      state
      submittedAt
      author {
        login
        ... on User {
          name
        }
      }
      commit {
        oid
      }
    }
  }
  comments(first: 100) {
    totalCount
    pageInfo {
      hasNextPage
    }
    nodes {
      databaseId
      id
      author {
        login
        ... on User {
          name
        }
      }
      body
      createdAt
      updatedAt
      url
    }
  }
  reviewThreads(first: 50, after: $cursor) {
    pageInfo {
      hasNextPage
      endCursor
    }
    nodes {
      id
      isResolved
      isOutdated
      path
      line
      startLine
      diffSide
      comments(last: 50) {
        nodes {
          id
          author {
            login
            avatarUrl
            ... on User {
              name
            }
          }
          body
          path
          line
          createdAt
          updatedAt
          url
        }
      }
    }
  }
}`);

/** One pull request, with cursor paging of its review threads. */
export const reviewThreadsDocument =
  compact(`query ReviewThreads($owner: String!, $name: String!, $number: Int!, $cursor: String) {
  repository(owner: $owner, name: $name) {
    pullRequest(number: $number) {
      ...PullRequestFacts
    }
  }
}
${pullRequestFactsFragment}`);

export const maxBatchSize = 8;

export interface BatchedLookup {
  readonly owner: string;
  readonly name: string;
  readonly number: number;
}

/** The alias of the batched pull request at `position`. */
export function batchAlias(position: number): string {
  return `pr${position}`;
}

/**
 * Up to eight pull requests in one request. Owner and name are written as JSON
 * string literals (the callers admit only a safe character set anyway) and the
 * number as an integer literal.
 */
export function batchedFactsDocument(lookups: readonly BatchedLookup[]): string {
  if (lookups.length === 0 || lookups.length > maxBatchSize) {
    throw new Error(`A batched facts query takes 1 to ${maxBatchSize} pull requests.`);
  }
  const fields = lookups.map((lookup, position) => {
    if (!Number.isSafeInteger(lookup.number)) throw new Error("A pull request number must be an integer.");
    return `  ${batchAlias(position)}: repository(owner: ${JSON.stringify(lookup.owner)}, name: ${JSON.stringify(lookup.name)}) {
    pullRequest(number: ${lookup.number}) {
      ...PullRequestFacts
    }
  }`;
  });
  return compact(`query BatchedFacts($cursor: String) {
${fields.join("\n")}
}
${pullRequestFactsFragment}`);
}
