// The one object through which the sync lists and fetches pull requests, and
// through which the code review fetches changed files.

import { z } from "zod";
import { createGithubClient, type GithubClient, type GithubTransport } from "./client";
import { fetchPullRequestSnapshot, type PullRequestLookup } from "./facts";
import { listByRepository, listBySearch, type KnownPullRequestVersions } from "./listing";
import { iteratePages } from "./paging";
import { splitRepository, type FullPullRequestSnapshot, type PullRequestSnapshot } from "../store/ingest/snapshot";
import type { Clock } from "../turn/time";

export interface PullRequestSourceOptions {
  readonly token: string;
  readonly repositories: readonly string[];
  readonly apiBaseUrl?: string;
  /** Caps every listing (open, closed and search) at this number. */
  readonly maxPullRequests?: number;
  /** How far back recently closed pull requests are listed; 30 days. */
  readonly closedLookbackDays?: number;
  /** Where requests go; the application leaves it out. */
  readonly transport?: GithubTransport;
  /** The current time; Date.now. */
  readonly now?: Clock;
}

export interface ListPullRequestsRequest {
  readonly searchQuery?: string;
  readonly knownPullRequestVersions?: KnownPullRequestVersions;
  /**
   * Repository mode: each snapshot of the result, in result order, as soon as
   * it and all before it are ready (so the caller can store while the rest is
   * fetched). Search mode hands on nothing; its result is the whole answer.
   */
  readonly onSnapshot?: (snapshot: PullRequestSnapshot) => void;
  /** Search mode: called when GitHub matched more than the listing collects, with GitHub's count. */
  readonly onSearchCut?: (matchedCount: number) => void;
}

/** A changed file of a pull request (the code review's diff file). */
export interface DiffFile {
  readonly path: string;
  readonly status: string;
  readonly additions: number;
  readonly deletions: number;
  readonly patch?: string;
  /** The patch is over what the diff view takes: the file is named, its patch not shown. */
  readonly tooLarge?: true;
  /** Where GitHub shows the file, for one shown as too large. */
  readonly githubUrl?: string;
}

export interface PullRequestSource {
  getViewerLogin(): Promise<string>;
  /** Search mode for a non-blank query; otherwise the repositories' open and recently closed pull requests. */
  listPullRequests(request?: ListPullRequestsRequest): Promise<PullRequestSnapshot[]>;
  /** As `listPullRequests`, but repository mode lists open pull requests only. */
  listOpenPullRequests(request?: ListPullRequestsRequest): Promise<PullRequestSnapshot[]>;
  /** Undefined for a repository that is not watched (exact letter case) or a pull request GitHub does not know. */
  getPullRequest(lookup: PullRequestLookup): Promise<FullPullRequestSnapshot | undefined>;
  listPullRequestChangedFiles(lookup: PullRequestLookup): Promise<DiffFile[] | undefined>;
}

const maxChangedFilePages = 3;
const viewerAnswer = z.looseObject({ login: z.string().min(1) });
const changedFile = z.looseObject({
  filename: z.string().nullish(),
  status: z.string().nullish(),
  additions: z.number().nullish(),
  deletions: z.number().nullish(),
  patch: z.string().nullish(),
});

function isNotFound(error: unknown): boolean {
  return typeof error === "object" && error !== null && (error as { status?: unknown }).status === 404;
}

async function listChangedFiles(client: GithubClient, lookup: PullRequestLookup): Promise<DiffFile[] | undefined> {
  const parts = splitRepository(lookup.repository);
  if (!parts) return undefined;
  const files: DiffFile[] = [];
  try {
    let pages = 0;
    for await (const page of iteratePages(client, "GET /repos/{owner}/{repo}/pulls/{pull_number}/files", {
      owner: parts.owner,
      repo: parts.name,
      pull_number: lookup.number,
      per_page: 100,
    })) {
      for (const raw of page) {
        const parsed = changedFile.safeParse(raw);
        if (!parsed.success || !parsed.data.filename) continue;
        const file = parsed.data;
        files.push({
          path: file.filename as string,
          status: file.status || "modified",
          additions: file.additions ?? 0,
          deletions: file.deletions ?? 0,
          ...(typeof file.patch === "string" ? { patch: file.patch } : {}),
        });
      }
      pages += 1;
      if (pages >= maxChangedFilePages) break;
    }
  } catch (error) {
    if (isNotFound(error)) return undefined;
    throw error;
  }
  return files;
}

export function createPullRequestSource(options: PullRequestSourceOptions): PullRequestSource {
  const client = createGithubClient({ token: options.token, apiBaseUrl: options.apiBaseUrl }, options.transport);
  const repositories = [...options.repositories];
  const isWatched = (repository: string) => repositories.includes(repository);

  const list = (includeRecentClosed: boolean, request: ListPullRequestsRequest = {}) => {
    const query = (request.searchQuery ?? "").trim();
    if (query.length > 0) {
      return listBySearch(client, repositories, query, {
        maxPullRequests: options.maxPullRequests,
        knownPullRequestVersions: request.knownPullRequestVersions,
        onSearchCut: request.onSearchCut,
      });
    }
    return listByRepository(client, repositories, {
      includeRecentClosed,
      closedLookbackDays: options.closedLookbackDays,
      maxPullRequests: options.maxPullRequests,
      knownPullRequestVersions: request.knownPullRequestVersions,
      now: options.now,
      onSnapshot: request.onSnapshot,
    });
  };

  return {
    async getViewerLogin() {
      const response = await client.request("GET /user");
      const parsed = viewerAnswer.safeParse(response.data);
      if (!parsed.success) throw new Error("GitHub did not say which user the token belongs to.");
      return parsed.data.login;
    },
    listPullRequests: (request) => list(true, request),
    listOpenPullRequests: (request) => list(false, request),
    async getPullRequest(lookup) {
      if (!isWatched(lookup.repository)) return undefined;
      return fetchPullRequestSnapshot(client, lookup);
    },
    async listPullRequestChangedFiles(lookup) {
      if (!isWatched(lookup.repository)) return undefined;
      return listChangedFiles(client, lookup);
    },
  };
}
