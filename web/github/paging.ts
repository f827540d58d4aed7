// Two small utilities shared by the GitHub code and the code review: a map with
// bounded parallelism and a page iterator over REST list routes.

import type { GithubClient, GithubRequestParameters } from "./client";

/**
 * Maps `items` with at most `limit` mapper calls pending at once; results keep
 * the order of `items`. The first failure rejects the whole call: calls already
 * started run to their end (their results are dropped) and no further item starts.
 */
export function mapWithConcurrency<T, R>(
  items: readonly T[],
  limit: number,
  mapper: (item: T, index: number) => Promise<R>,
): Promise<R[]> {
  const width = Math.max(1, Math.floor(limit) || 1);
  return new Promise<R[]>((resolve, reject) => {
    const results = new Array<R>(items.length);
    let started = 0;
    let settled = 0;
    let failed = false;
    if (items.length === 0) {
      resolve(results);
      return;
    }
    const startNext = () => {
      if (failed || started >= items.length) return;
      const index = started;
      started += 1;
      Promise.resolve()
        .then(() => mapper(items[index] as T, index))
        .then(
          (value) => {
            results[index] = value;
            settled += 1;
            if (failed) return;
            if (settled === items.length) resolve(results);
            else startNext();
          },
          (error: unknown) => {
            if (failed) return;
            failed = true;
            reject(error);
          },
        );
    };
    for (let slot = 0; slot < width; slot += 1) startNext();
  });
}

/** Far above the page counts of GitHub's real lists at 100 a page. */
export const maxRestPages = 200;

export function endlessPagingMessage(route: string): string {
  return `GitHub kept sending next pages for ${route} beyond ${maxRestPages} pages; the listing stopped.`;
}

export function repeatedPageMessage(route: string): string {
  return `GitHub sent a next page for ${route} that holds nothing new; the listing stopped.`;
}

// What tells one item of a list from another: GitHub's ids where there are.
function itemIdentity(item: unknown): string {
  if (typeof item === "object" && item !== null) {
    const { node_id: nodeId, id, number } = item as Record<string, unknown>;
    for (const key of [nodeId, id, number]) {
      if (typeof key === "string" || typeof key === "number") return `${typeof key}:${key}`;
    }
  }
  return `json:${JSON.stringify(item)}`;
}

/**
 * The items of each page of a REST list route, 100 a page unless `per_page`
 * is given. Next links that never end, or lead to a page holding only items
 * already seen, fail the listing with a sentence instead of paging for ever.
 */
export async function* iteratePages(
  client: GithubClient,
  route: string,
  parameters: GithubRequestParameters = {},
): AsyncGenerator<unknown[], void, undefined> {
  const seen = new Set<string>();
  let pages = 0;
  for await (const page of client.paginate.iterator(route, { per_page: 100, ...parameters })) {
    // An answer without its list must not read as an empty page: a listing
    // would then take every pull request of the repository as gone.
    if (!Array.isArray(page.data)) throw new Error(`GitHub answered ${route} without a list.`);
    pages += 1;
    if (pages > maxRestPages) throw new Error(endlessPagingMessage(route));
    const identities = page.data.map(itemIdentity);
    if (pages > 1 && identities.length > 0 && identities.every((identity) => seen.has(identity))) {
      throw new Error(repeatedPageMessage(route));
    }
    for (const identity of identities) seen.add(identity);
    yield page.data;
  }
}
