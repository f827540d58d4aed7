// What a failed GitHub request means to the person looking at the app. The
// client's own text ("Bad credentials - https://docs.github.com/rest",
// "Validation Failed: {…}", curl's wording) stays in the log and in the run
// row; the views get one sentence that says what to do.

import { githubEndpoints, publicApiBaseUrl } from "../store/settings/github-connection";
import { isRecord } from "../edge/values";

/**
 * "connection": the token, the host or the base URL is wrong (fixed in
 * Settings); "repository": a watched repository is unknown or unreadable;
 * "server": GitHub failed or limited us, the next sync retries; "other".
 */
export type GithubFailureKind = "connection" | "repository" | "server" | "other";

/** A field of the GitHub connection form. */
export type GithubSettingsField = "token" | "repositories" | "apiBaseUrl";

export interface GithubFailure {
  readonly message: string;
  readonly kind: GithubFailureKind;
  /** The form field that fixes it, when one does. */
  readonly field?: GithubSettingsField;
  /** The sentence for someone in front of the connection form: it names the field instead of Settings. */
  readonly formMessage?: string;
}

export interface GithubFailureContext {
  /** The stored API base URL, absent for the public endpoint. */
  readonly apiBaseUrl?: string;
  /** Whether this server has answered a sync like GitHub before: a broken answer is then a damaged one. */
  readonly answeredBefore?: boolean;
  /** The current time, for the reset of a rate limit; Date.now(). */
  readonly now?: number;
}

interface RequestErrorShape {
  readonly status: number;
  readonly message: string;
  readonly request?: { readonly url?: string };
  readonly response?: { readonly data?: unknown; readonly headers?: Record<string, unknown> };
}

function asRequestError(error: unknown): RequestErrorShape | undefined {
  if (!(error instanceof Error) || !isRecord(error)) return undefined;
  const status = (error as { status?: unknown }).status;
  if (typeof status !== "number") return undefined;
  return error as unknown as RequestErrorShape;
}

function safeApiHost(apiBaseUrl?: string): string {
  try {
    return new URL(githubEndpoints(apiBaseUrl).apiBaseUrl).host;
  } catch {
    return new URL(publicApiBaseUrl).host;
  }
}

function webBaseUrlOf(apiBaseUrl?: string): string {
  try {
    return githubEndpoints(apiBaseUrl).webBaseUrl;
  } catch {
    return githubEndpoints().webBaseUrl;
  }
}

function hostOf(url: string | undefined, fallback: string): string {
  if (!url) return fallback;
  try {
    return new URL(url).host || fallback;
  } catch {
    return fallback;
  }
}

/** GitHub's own message of an error answer, without its documentation link or JSON. */
function githubMessage(data: unknown): string | undefined {
  if (!isRecord(data)) return undefined;
  const details = Array.isArray(data.errors)
    ? data.errors.flatMap((entry) =>
        isRecord(entry) && typeof entry.message === "string" && entry.message.trim() !== ""
          ? [entry.message.trim()]
          : [],
      )
    : [];
  if (details.length > 0) return details.join(" ");
  return typeof data.message === "string" && data.message.trim() !== "" ? data.message.trim() : undefined;
}

function withStop(text: string): string {
  return /[.!?]$/.test(text) ? text : `${text}.`;
}

/** "owner/name" of a "/repos/{owner}/{name}/…" address. */
function repositoryOfUrl(url: string | undefined): string | undefined {
  if (!url) return undefined;
  let path: string;
  try {
    path = new URL(url).pathname;
  } catch {
    path = url.split("?")[0] ?? url;
  }
  const match = /\/repos\/([^/]+)\/([^/]+)(?:\/|$)/.exec(path);
  if (!match) return undefined;
  return `${decodeURIComponent(match[1] as string)}/${decodeURIComponent(match[2] as string)}`;
}

/** The repositories a search names with "repo:" qualifiers. */
function searchedRepositories(url: string | undefined): string[] {
  if (!url) return [];
  let query: string | null;
  try {
    query = new URL(url).searchParams.get("q");
  } catch {
    return [];
  }
  return [...(query ?? "").matchAll(/(?:^|[\s(])repo:([^\s()]+)/g)].map((match) => match[1] as string);
}

function pathOf(url: string | undefined): string {
  if (!url) return "";
  try {
    return new URL(url).pathname;
  } catch {
    return url.split("?")[0] ?? url;
  }
}

function isSearch(url: string | undefined): boolean {
  return /\/search\/issues$/.test(pathOf(url));
}

/** What a request of the sync asked GitHub for, in words. */
function requestedThing(url: string | undefined): string {
  const path = pathOf(url);
  if (/\/graphql$/.test(path)) return "the pull requests' details";
  const pull = /\/repos\/([^/]+)\/([^/]+)\/(?:pulls|issues)\/(\d+)(?:\/|$)/.exec(path);
  if (pull) return `${decodeURIComponent(pull[1] as string)}/${decodeURIComponent(pull[2] as string)}#${pull[3]}`;
  const repository = repositoryOfUrl(url);
  if (repository) return `the pull requests of ${repository}`;
  if (/\/user$/.test(path)) return "the signed-in account";
  return "data of the sync";
}

function isRateLimited(error: RequestErrorShape): boolean {
  if (error.status === 429) return true;
  const remaining = error.response?.headers?.["x-ratelimit-remaining"];
  return error.status === 403 && (remaining === "0" || /rate limit/i.test(error.message));
}

/** A time of day as the user's clock shows it, "14:05" or "2:05 PM". */
export function localClockTime(ms: number): string {
  return new Date(ms).toLocaleTimeString(undefined, { hour: "numeric", minute: "2-digit" });
}

function rateLimitSentence(error: RequestErrorShape, now: number): string {
  const reset = Number(error.response?.headers?.["x-ratelimit-reset"]);
  if (error.response?.headers?.["x-ratelimit-remaining"] === "0" && Number.isFinite(reset) && reset * 1000 > now)
    return `GitHub's rate limit is used up until ${localClockTime(reset * 1000)}; Kestrova syncs again after that.`;
  return "GitHub's rate limit is used up for now; the next sync retries.";
}

const networkCauses: readonly [RegExp, string][] = [
  [/could not resolve|ENOTFOUND|EAI_AGAIN|name or service not known|resolve host/i, "the host name does not resolve"],
  [/connection refused|couldn't connect|failed to connect|ECONNREFUSED/i, "the connection was refused"],
  [/certificate|CERT_|self[- ]signed/i, "its TLS certificate is not trusted"],
  [/SSL|TLS|handshake/, "the secure (TLS) connection failed"],
  [/timed out|timeout|ETIMEDOUT|did not answer within/i, "it did not answer in time"],
  [/ECONNRESET|connection reset|connection was closed|empty reply/i, "the connection was closed"],
];

/** Why a request that got no answer failed, in words; undefined when it was not a network failure. */
function networkCause(message: string): string | undefined {
  for (const [pattern, cause] of networkCauses) if (pattern.test(message)) return cause;
  if (/^The request to \S+ failed: /.test(message) || /failed to fetch|fetch failed|network/i.test(message))
    return "the network request failed";
  return undefined;
}

const malformedAnswerText = "GitHub sent an answer that is not valid JSON.";

// The host refuses an answer it will not hand to the page (too large, not JSON
// text) in a sentence of its own: the server did answer, so it is no network failure.
const hostRefusedAnswer = /^The answer of \S+ /;

/** An answer that is not JSON: damaged in transit from a server that synced before, else no GitHub API. */
function malformedAnswer(
  host: string,
  context: GithubFailureContext,
  notGithub: (where: string) => GithubFailure,
): GithubFailure {
  if (context.answeredBefore)
    return {
      kind: "server",
      message: `${host} sent an answer that was cut off or damaged; the next sync retries.`,
    };
  return notGithub(host);
}

/** The sentence of a failed GitHub request or sync, and what kind of failure it is. */
export function describeGithubFailure(error: unknown, context: GithubFailureContext = {}): GithubFailure {
  const apiHost = safeApiHost(context.apiBaseUrl);
  const request = asRequestError(error);
  const settingsHint = "Check the API base URL in Settings.";
  const formHint = "Check the API base URL field.";
  const notGithub = (where: string): GithubFailure => ({
    kind: "connection",
    message: `${where} did not answer like a GitHub API server. ${settingsHint}`,
    field: "apiBaseUrl",
    formMessage: `${where} did not answer like a GitHub API server. ${formHint}`,
  });

  if (!request) {
    const text = error instanceof Error ? error.message : typeof error === "string" ? error : "";
    if (text === malformedAnswerText) return malformedAnswer(apiHost, context, notGithub);
    if (hostRefusedAnswer.test(text)) return { kind: "server", message: text };
    const cause = text ? networkCause(text) : undefined;
    if (cause && /^The request to |fetch failed|failed to fetch/i.test(text))
      return { kind: "connection", message: `Could not reach ${apiHost}: ${cause}.` };
    return { kind: "other", message: text ? withStop(text) : "The sync with GitHub failed." };
  }

  const host = hostOf(request.request?.url, apiHost);
  const data = request.response?.data;
  const status = request.status;

  if (request.message === malformedAnswerText) return malformedAnswer(host, context, notGithub);
  if (hostRefusedAnswer.test(request.message)) return { kind: "server", message: request.message };
  // Octokit reports a request that got no answer as status 500 without a response.
  if (request.response === undefined) {
    const cause = networkCause(request.message) ?? "the network request failed";
    return { kind: "connection", message: `Could not reach ${host}: ${cause}.` };
  }

  // An answer that is no GitHub error document (an HTML page, plain text) is not GitHub's API.
  if (status >= 400 && status < 500 && !isRecord(data)) return notGithub(host);

  const said = githubMessage(data);
  if (status === 401) {
    const tokens = `${webBaseUrlOf(context.apiBaseUrl)}/settings/personal-access-tokens`;
    const refused = `GitHub refused the saved token${said ? ` (${said.replace(/\.$/, "")})` : ""}. Create a new token at ${tokens}`;
    return {
      kind: "connection",
      message: `${refused} and save it in Settings.`,
      field: "token",
      formMessage: `${refused} and paste it into the token field.`,
    };
  }
  if (isRateLimited(request)) return { kind: "server", message: rateLimitSentence(request, context.now ?? Date.now()) };
  if (status >= 500)
    return { kind: "server", message: `GitHub's server failed (HTTP ${status}); the next sync retries.` };

  const repository = repositoryOfUrl(request.request?.url);
  if (repository && (status === 404 || status === 403 || status === 410 || status === 451))
    return {
      kind: "repository",
      message: `GitHub does not know the repository ${repository}, or the token cannot read it. Check the name in Settings and the token's repository access.`,
      field: "repositories",
      formMessage: `GitHub does not know the repository ${repository}, or the token cannot read it. Check the name in the Repositories field and the token's repository access.`,
    };
  // Only the search carries the board filter; any other request is Kestrova's own.
  if (status === 422 && !isSearch(request.request?.url))
    return {
      kind: "other",
      message: `GitHub refused the request for ${requestedThing(request.request?.url)} (HTTP 422${said ? `: ${said.replace(/\.$/, "")}` : ""}); the next sync retries.`,
    };
  if (status === 422 && /cannot be searched|do not exist|not have permission/i.test(said ?? "")) {
    const named = searchedRepositories(request.request?.url);
    const which =
      named.length === 1
        ? `the repository ${named[0]}`
        : named.length > 1
          ? `one of the repositories ${named.join(", ")}`
          : "a repository or user of the board filter";
    return {
      kind: "repository",
      message: `GitHub cannot search ${which}: it does not exist or the token cannot read it. Check the names in Settings and in the board filter.`,
      field: "repositories",
      formMessage: `GitHub cannot search ${which}: it does not exist or the token cannot read it. Check the names in the Repositories field and in the board filter.`,
    };
  }
  if (status === 422)
    return {
      kind: "other",
      message: `GitHub refused the board filter${said && said !== "Validation Failed" ? `: ${withStop(said)}` : "."} Check the filter's search syntax.`,
    };
  return {
    kind: "other",
    message: `GitHub refused the request (HTTP ${status})${said ? `: ${withStop(said)}` : "."}`,
  };
}

/** "GitHub's server failed (HTTP 502)" of "GitHub's server failed (HTTP 502); the next sync retries." */
export function failureReason(failure: GithubFailure): string {
  return failure.message.replace(/(?:;\s*the next sync retries)?\.$/, "");
}

/** Whether the store could not be written because its disk is full. */
export function isDiskFull(error: unknown): boolean {
  const text = error instanceof Error ? error.message : typeof error === "string" ? error : "";
  return /database or disk is full|SQLITE_FULL|no space left on device/i.test(text);
}

/** A sync the full disk stopped: what it kept, which folder is full, and what lets the next one finish. */
export function diskFullFailure(keptPullRequests: number, folder: string | undefined): GithubFailure {
  const kept =
    keptPullRequests > 0
      ? `This sync kept the ${keptPullRequests === 1 ? "pull request" : `${keptPullRequests} pull requests`} it had stored; the others keep what was stored before.`
      : "This sync could store nothing; what was stored before is kept.";
  return {
    kind: "other",
    message: `The disk that holds ${folder ?? "Kestrova's data folder"} is full. ${kept} Free space there and the next sync finishes.`,
  };
}

/** A sync failure as the views show it; the original failure is its cause. */
export class GithubSyncError extends Error {
  readonly kind: GithubFailureKind;
  readonly field?: GithubSettingsField;
  readonly formMessage?: string;
  constructor(failure: GithubFailure, cause: unknown) {
    super(failure.message, { cause });
    this.name = "GithubSyncError";
    this.kind = failure.kind;
    if (failure.field) this.field = failure.field;
    if (failure.formMessage) this.formMessage = failure.formMessage;
  }
}
