// A faithful stand-in for GitHub's REST and GraphQL services, for tests and
// benchmarks. It speaks HTTP through a fetch-compatible function (injected as
// the client's fetch) or, wrapped by fake-github-server.ts, over a real socket.
// It holds the world (users, repositories, pull requests), routes each request
// and answers with paging Link headers, ETags and CORS headers, and records
// every request; the REST shapes are fake-github-rest.ts's, the faults a test
// arms fake-github-faults.ts's, GraphQL fake-github-graphql.ts's.

import type { GithubTransport } from "../client";
import {
  createFakePullRequest,
  createFakeRepository,
  fakeDatabaseId,
  fakeNodeId,
  restState,
  type FakePullRequest,
  type FakePullRequestInput,
  type FakeRepository,
  type FakeUser,
} from "./fake-github-model";
import { runGraphql, summariseGraphqlRequest, type FakeGraphqlWorld } from "./fake-github-graphql";
import { matchesSearch, parseSearchQuery, SearchSyntaxError } from "./fake-github-search";
import { faultAnswer, FaultList, pathMatches, sleep, type FakeFault, type FaultMatch } from "./fake-github-faults";
import {
  notFound,
  restFile,
  restIssueComment,
  restPull,
  restReview,
  restUser,
  searchItem,
  type RestAnswer,
  type RestWorld,
} from "./fake-github-rest";

export * from "./fake-github-model";
export type { FakeFault, FaultMatch } from "./fake-github-faults";

let transportCount = 0;

/** "public": api.github.com with GraphQL at /graphql. "enterprise": REST under /api/v3, GraphQL at /api/graphql. */
export type FakeGithubFlavour = "public" | "enterprise";

export interface FakeGithubOptions {
  readonly token?: string;
  readonly viewerLogin?: string;
  readonly flavour?: FakeGithubFlavour;
  /** Added to every answer, in milliseconds. */
  readonly latencyMs?: number;
  /**
   * Where an enterprise fake says its web pages are; by default the origin it
   * is reached at. A test server's port would make no canonical pull-request address.
   */
  readonly webOrigin?: string;
  /** The viewer's teams as "org/team-slug"; a team review request to one of them is a request to the viewer. */
  readonly viewerTeams?: readonly string[];
}

export interface RecordedRequest {
  readonly method: string;
  /** The full address as sent. */
  readonly url: string;
  /** The path below the API root, e.g. "/repos/a/b/pulls" or "/graphql". */
  readonly path: string;
  readonly query: URLSearchParams;
  readonly operationName?: string;
  /** Top-level fields of a GraphQL operation: the number of pull requests of a batched query. */
  readonly topLevelFields?: number;
  readonly variables?: Record<string, unknown>;
  /** The status the fake answered with. */
  status?: number;
}

// FNV-1a over the UTF-16 units, for the fake's ETags.
function textHash(text: string): string {
  let hash = 0x811c9dc5;
  for (let i = 0; i < text.length; i += 1) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 0x01000193) >>> 0;
  }
  return hash.toString(16).padStart(8, "0");
}

const corsAllowedHeaders =
  "Authorization, Accept, Content-Type, If-None-Match, If-Modified-Since, User-Agent, X-GitHub-OTP, X-Requested-With, X-GitHub-Api-Version";
const corsExposedHeaders =
  "ETag, Link, Location, Retry-After, X-GitHub-OTP, X-RateLimit-Limit, X-RateLimit-Remaining, X-RateLimit-Used, X-RateLimit-Resource, X-RateLimit-Reset, X-OAuth-Scopes, X-Accepted-OAuth-Scopes, X-Poll-Interval, X-GitHub-Media-Type, X-GitHub-SSO, X-GitHub-Request-Id, Deprecation, Sunset";

function nextTask(): Promise<void> {
  return new Promise((resolve) =>
    typeof setImmediate === "function" ? setImmediate(resolve) : setTimeout(resolve, 0),
  );
}

function toInteger(text: string | null, fallback: number): number {
  const value = text === null ? Number.NaN : Number(text);
  return Number.isInteger(value) ? value : fallback;
}

export class FakeGithub implements FakeGraphqlWorld {
  readonly token: string;
  readonly viewerLogin: string;
  readonly viewerTeams: readonly string[];
  readonly flavour: FakeGithubFlavour;
  latencyMs: number;
  readonly repositories: FakeRepository[] = [];
  readonly requests: RecordedRequest[] = [];
  /**
   * Called around each answer, in order: `before` may wait (to order two
   * requests deterministically) or change the state the answer is built from;
   * `after` runs once the answer is built, before it is sent.
   */
  hooks: {
    before?: (request: RecordedRequest) => void | Promise<void>;
    after?: (request: RecordedRequest) => void;
  } = {};
  /** The most requests that were being answered at the same time. */
  maxInFlight = 0;
  private inFlight = 0;
  private readonly users = new Map<string, FakeUser>();
  private readonly faults = new FaultList();
  private origin = "https://api.github.com";
  private readonly fixedWebOrigin: string | undefined;

  constructor(options: FakeGithubOptions = {}) {
    this.token = options.token ?? "ghp_fake_token";
    this.viewerLogin = options.viewerLogin ?? "viewer-octocat";
    this.viewerTeams = options.viewerTeams ?? [];
    this.flavour = options.flavour ?? "public";
    this.latencyMs = options.latencyMs ?? 0;
    this.fixedWebOrigin = options.webOrigin;
  }

  /** The API base URL a client should be given for this fake at `origin`. */
  apiBaseUrl(origin = "https://api.github.com"): string | undefined {
    return this.flavour === "enterprise" ? `${origin}/api/v3` : undefined;
  }

  get webOrigin(): string {
    return this.flavour === "enterprise" ? (this.fixedWebOrigin ?? this.origin) : "https://github.com";
  }

  private get apiRoot(): string {
    return this.flavour === "enterprise" ? `${this.origin}/api/v3` : this.origin;
  }

  /** The world the REST shapes are drawn from. */
  private get shapes(): RestWorld {
    return { apiRoot: this.apiRoot, webOrigin: this.webOrigin, user: (login) => this.user(login) };
  }

  // --- state -------------------------------------------------------------

  user(login: string): FakeUser {
    let user = this.users.get(login.toLowerCase());
    if (!user) {
      const databaseId = fakeDatabaseId();
      user = {
        login,
        name: null,
        avatarUrl: `https://avatars.githubusercontent.com/u/${databaseId}?v=4`,
        databaseId,
        nodeId: fakeNodeId("U", databaseId),
      };
      this.users.set(login.toLowerCase(), user);
    }
    return user;
  }

  /** Sets a user's display name (GraphQL shows it; REST does not). */
  setUserName(login: string, name: string | null): void {
    this.user(login).name = name;
  }

  addRepository(fullName: string): FakeRepository {
    const existing = this.repository(fullName);
    if (existing) return existing;
    const repository = createFakeRepository(fullName);
    this.repositories.push(repository);
    return repository;
  }

  /** Removes a repository and everything in it, as deleting it on GitHub would. */
  deleteRepository(fullName: string): void {
    const index = this.repositories.findIndex(
      (repository) => repository.fullName.toLowerCase() === fullName.toLowerCase(),
    );
    if (index >= 0) this.repositories.splice(index, 1);
  }

  repository(fullName: string): FakeRepository | undefined {
    return this.repositories.find((repository) => repository.fullName.toLowerCase() === fullName.toLowerCase());
  }

  findRepository(owner: string, name: string): FakeRepository | undefined {
    return this.repository(`${owner}/${name}`);
  }

  addPullRequest(fullName: string, input: FakePullRequestInput = {}): FakePullRequest {
    const repository = this.addRepository(fullName);
    const pull = createFakePullRequest(repository, input);
    repository.pullRequests.push(pull);
    return pull;
  }

  pullRequest(fullName: string, number: number): FakePullRequest {
    const pull = this.repository(fullName)?.pullRequests.find((candidate) => candidate.number === number);
    if (!pull) throw new Error(`The fake has no pull request ${fullName}#${number}.`);
    return pull;
  }

  /** The next `times` requests that match answer with `fault` instead. */
  inject(match: FaultMatch, fault: FakeFault, times = 1): void {
    this.faults.inject(match, fault, times);
  }

  clearFaults(): void {
    this.faults.clear();
  }

  /** Recorded requests, optionally only those of one method and path pattern or GraphQL operation. */
  requestsTo(match: FaultMatch = {}): RecordedRequest[] {
    return this.requests.filter(
      (request) =>
        (match.method === undefined || request.method === match.method) &&
        pathMatches(match.path, request.path) &&
        (match.operationName === undefined || request.operationName === match.operationName),
    );
  }

  // --- HTTP ----------------------------------------------------------------

  /** A client transport that reaches this fake, with waits shortened to milliseconds and pacing of its own. */
  transport(overrides: GithubTransport = {}): GithubTransport {
    transportCount += 1;
    return { fetch: this.fetch, waitUnitMs: 1, throttleId: `fake-github-${transportCount}`, ...overrides };
  }

  /**
   * A fetch function that reaches this fake; any host name is accepted. As a
   * network answer does, each answer arrives in a task of its own, never in
   * the microtasks of the request that asked for it.
   */
  readonly fetch: typeof fetch = async (input, init) => {
    const request = new Request(input, init);
    const answer = await this.handle(request);
    await nextTask();
    return answer;
  };

  async handle(request: Request): Promise<Response> {
    const url = new URL(request.url);
    this.origin = url.origin;
    const cors = {
      "access-control-allow-origin": "*",
      "access-control-expose-headers": corsExposedHeaders,
    };
    if (request.method === "OPTIONS") {
      return new Response(null, {
        status: 204,
        headers: {
          ...cors,
          "access-control-allow-methods": "GET, POST, PATCH, PUT, DELETE",
          "access-control-allow-headers": corsAllowedHeaders,
          "access-control-max-age": "86400",
        },
      });
    }

    const signal = request.signal;
    const bodyText = request.method === "GET" || request.method === "HEAD" ? "" : await request.text();
    const apiPath = this.apiPath(url.pathname);
    const record: RecordedRequest = {
      method: request.method,
      url: request.url,
      path: apiPath ?? url.pathname,
      query: url.searchParams,
    };
    let graphqlBody: { query?: unknown; variables?: unknown; operationName?: unknown } | undefined;
    if (apiPath === "/graphql" && request.method === "POST") {
      try {
        graphqlBody = JSON.parse(bodyText) as typeof graphqlBody;
      } catch {
        graphqlBody = undefined;
      }
      if (graphqlBody && typeof graphqlBody.query === "string") {
        const summary = summariseGraphqlRequest(
          graphqlBody.query,
          typeof graphqlBody.operationName === "string" ? graphqlBody.operationName : undefined,
        );
        Object.assign(record, {
          operationName: summary.operationName,
          topLevelFields: summary.topLevelFields,
          variables: (graphqlBody.variables ?? undefined) as Record<string, unknown> | undefined,
        });
      }
    }
    this.requests.push(record);

    this.inFlight += 1;
    this.maxInFlight = Math.max(this.maxInFlight, this.inFlight);
    try {
      await sleep(this.latencyMs, signal);
      await this.hooks.before?.(record);
      const answer = await this.answer(request, record, url, graphqlBody, signal);
      record.status = answer.status;
      this.hooks.after?.(record);
      return this.respond(answer, cors);
    } finally {
      this.inFlight -= 1;
    }
  }

  private apiPath(pathname: string): string | undefined {
    if (this.flavour === "public") return pathname;
    if (pathname === "/api/graphql") return "/graphql";
    if (pathname.startsWith("/api/v3/")) return pathname.slice("/api/v3".length);
    if (pathname === "/api/v3") return "/";
    return undefined;
  }

  private respond(answer: RestAnswer, cors: Record<string, string>): Response {
    const reset = Math.ceil(Date.now() / 1000) + 3600;
    const headers: Record<string, string> = {
      ...cors,
      "content-type": "application/json; charset=utf-8",
      "x-github-media-type": "github.v3; format=json",
      "x-ratelimit-limit": "5000",
      "x-ratelimit-remaining": "4999",
      "x-ratelimit-reset": String(reset),
      "x-ratelimit-resource": "core",
      "x-github-request-id": `FAKE:${this.requests.length}`,
      ...answer.headers,
    };
    const body = answer.status === 204 ? null : JSON.stringify(answer.body);
    if (answer.status === 200 && answer.cacheable && body !== null) {
      // As GitHub marks its REST reads: cacheable by the client for a minute.
      headers["cache-control"] = "private, max-age=60, s-maxage=60";
      headers.etag = `W/"${textHash(body)}"`;
      headers.vary = "Accept, Authorization, Cookie, X-GitHub-OTP";
    }
    return new Response(body, { status: answer.status, headers });
  }

  private async answer(
    request: Request,
    record: RecordedRequest,
    url: URL,
    graphqlBody: { query?: unknown; variables?: unknown; operationName?: unknown } | undefined,
    signal: AbortSignal,
  ): Promise<RestAnswer> {
    const authorization = request.headers.get("authorization") ?? "";
    const presented = /^(?:token|bearer)\s+(.+)$/i.exec(authorization)?.[1];
    if (presented !== this.token) {
      return {
        status: 401,
        body: { message: "Bad credentials", documentation_url: "https://docs.github.com/rest", status: "401" },
      };
    }

    const fault = this.faults.take(record);
    if (fault) {
      const faulted = await faultAnswer(fault, signal);
      if (faulted) return faulted;
    }

    if (record.path === "/graphql") {
      if (request.method !== "POST") return notFound();
      if (!graphqlBody || typeof graphqlBody.query !== "string") {
        return {
          status: 400,
          body: { message: "Problems parsing JSON", documentation_url: "https://docs.github.com/graphql" },
        };
      }
      const variables =
        graphqlBody.variables && typeof graphqlBody.variables === "object"
          ? (graphqlBody.variables as Record<string, unknown>)
          : undefined;
      const operationName = typeof graphqlBody.operationName === "string" ? graphqlBody.operationName : undefined;
      return { status: 200, body: runGraphql(this, graphqlBody.query, variables, operationName) };
    }
    if (request.method !== "GET") return notFound();
    return { ...this.routeRest(record.path, url.searchParams), cacheable: true };
  }

  private routeRest(path: string, query: URLSearchParams): RestAnswer {
    if (path === "/user") return { status: 200, body: restUser(this.shapes, this.viewerLogin, true) };
    if (path === "/search/issues") return this.searchIssues(query, path);
    const pulls = /^\/repos\/([^/]+)\/([^/]+)\/pulls$/.exec(path);
    if (pulls) return this.listPulls(pulls[1] as string, pulls[2] as string, query, path);
    const pull = /^\/repos\/([^/]+)\/([^/]+)\/pulls\/(\d+)$/.exec(path);
    if (pull) {
      const found = this.findPull(pull[1] as string, pull[2] as string, Number(pull[3]));
      return found ? { status: 200, body: restPull(this.shapes, found, true) } : notFound();
    }
    const child = /^\/repos\/([^/]+)\/([^/]+)\/(pulls|issues)\/(\d+)\/(reviews|files|comments)$/.exec(path);
    if (child) {
      const found = this.findPull(child[1] as string, child[2] as string, Number(child[4]));
      if (!found) return notFound();
      const kind = `${child[3]}/${child[5]}`;
      if (kind === "pulls/reviews") {
        const reviews = found.reviews.filter(
          (review) => review.state !== "PENDING" || review.author === this.viewerLogin,
        );
        return this.page(
          reviews.map((review) => restReview(this.shapes, found, review)),
          query,
          path,
        );
      }
      if (kind === "pulls/files") {
        // GitHub lists at most 3000 files of a pull request.
        return this.page(
          found.files.slice(0, 3000).map((file) => restFile(this.shapes, found, file)),
          query,
          path,
        );
      }
      if (kind === "issues/comments") {
        return this.page(
          found.comments.map((comment) => restIssueComment(this.shapes, found, comment)),
          query,
          path,
        );
      }
    }
    return notFound();
  }

  private findPull(owner: string, name: string, number: number): FakePullRequest | undefined {
    return this.findRepository(owner, name)?.pullRequests.find((candidate) => candidate.number === number);
  }

  /** One page of a list with GitHub's Link header (prev, next, last, first). */
  private page(items: readonly unknown[], query: URLSearchParams, path: string): RestAnswer {
    const perPage = Math.min(Math.max(toInteger(query.get("per_page"), 30), 1), 100);
    const lastPage = Math.max(1, Math.ceil(items.length / perPage));
    const page = Math.max(1, toInteger(query.get("page"), 1));
    const slice = items.slice((page - 1) * perPage, page * perPage);
    const linkTo = (target: number) => {
      const next = new URLSearchParams(query);
      next.set("page", String(target));
      return `<${this.apiRoot}${path}?${next.toString()}>`;
    };
    const links: string[] = [];
    if (page > 1) links.push(`${linkTo(page - 1)}; rel="prev"`);
    if (page < lastPage) links.push(`${linkTo(page + 1)}; rel="next"`, `${linkTo(lastPage)}; rel="last"`);
    if (page > 1) links.push(`${linkTo(1)}; rel="first"`);
    return { status: 200, body: slice, headers: links.length > 0 ? { link: links.join(", ") } : {} };
  }

  private listPulls(owner: string, name: string, query: URLSearchParams, path: string): RestAnswer {
    const repository = this.findRepository(owner, name);
    if (!repository) return notFound();
    const state = query.get("state") ?? "open";
    const sort = query.get("sort") ?? "created";
    // GitHub's default: newest first for creation order, else oldest first.
    const direction = query.get("direction") ?? (sort === "created" ? "desc" : "asc");
    const chosen = repository.pullRequests.filter((pull) => state === "all" || restState(pull) === state);
    const key = (pull: FakePullRequest) => (sort === "updated" ? pull.updatedAt : pull.createdAt);
    const sorted = [...chosen].sort((a, b) => {
      const order = key(a) < key(b) ? -1 : key(a) > key(b) ? 1 : a.number - b.number;
      return direction === "asc" ? order : -order;
    });
    return this.page(
      sorted.map((pull) => restPull(this.shapes, pull, false)),
      query,
      path,
    );
  }

  private searchIssues(query: URLSearchParams, path: string): RestAnswer {
    const text = query.get("q") ?? "";
    let matched: FakePullRequest[];
    try {
      const tree = parseSearchQuery(text);
      matched = this.repositories
        .flatMap((repository) => repository.pullRequests)
        .filter((pull) => matchesSearch(pull, tree, { viewerLogin: this.viewerLogin, viewerTeams: this.viewerTeams }));
    } catch (error) {
      if (!(error instanceof SearchSyntaxError)) throw error;
      return {
        status: 422,
        body: {
          message: "Validation Failed",
          errors: [{ message: error.message, resource: "Search", field: "q", code: "invalid" }],
          documentation_url: "https://docs.github.com/v3/search/",
          status: "422",
        },
      };
    }
    // GitHub refuses a search that names a repository it does not know (or the token cannot see).
    for (const match of text.matchAll(/(?:^|[\s(])repo:([^\s()]+)/g)) {
      if (this.repository(match[1] as string)) continue;
      return {
        status: 422,
        body: {
          message: "Validation Failed",
          errors: [
            {
              message:
                "The listed users and repositories cannot be searched either because the resources do not exist or you do not have permission to view them.",
              resource: "Search",
              field: "q",
              code: "invalid",
            },
          ],
          documentation_url: "https://docs.github.com/v3/search/",
          status: "422",
        },
      };
    }
    const sort = query.get("sort");
    const descending = (query.get("order") ?? "desc") === "desc";
    if (sort === "updated" || sort === "created") {
      const key = (pull: FakePullRequest) => (sort === "updated" ? pull.updatedAt : pull.createdAt);
      matched.sort((a, b) => {
        const order = key(a) < key(b) ? -1 : key(a) > key(b) ? 1 : 0;
        return descending ? -order : order;
      });
    }
    const paged = this.page(
      matched.map((pull) => searchItem(this.shapes, pull)),
      query,
      path,
    );
    return {
      ...paged,
      body: { total_count: matched.length, incomplete_results: false, items: paged.body },
    };
  }
}

export function createFakeGithub(options: FakeGithubOptions = {}): FakeGithub {
  return new FakeGithub(options);
}
