// The two user settings that shape the GitHub connection: the watched
// repositories and the optional API base URL of a GitHub Enterprise server.

export const publicApiBaseUrl = "https://api.github.com";
export const publicWebBaseUrl = "https://github.com";
const publicApiHost = "api.github.com";

export const invalidBaseUrlMessage = "GitHub API base URL must be a valid HTTPS URL.";
export const unsafeBaseUrlMessage = "GitHub API base URL must be an HTTPS URL without credentials, query, or fragment.";
export const unsupportedBaseUrlMessage = `GitHub API base URL must be ${publicApiBaseUrl} or a GitHub Enterprise URL ending in /api/v3 on a github or ghe host.`;

const repositoryPattern = /^[^/\s]+\/[^/\s]+$/;
const enterpriseHostPattern = /(^|[.-])(github|ghe)([.-]|$)/i;
const enterpriseApiPath = "/api/v3";

/** "owner/name" entries of a comma-separated text, as typed; anything else is dropped silently. */
export function parseRepositoryList(text?: string | null): string[] {
  if (!text) return [];
  return text
    .split(",")
    .map((piece) => piece.trim())
    .filter((piece) => repositoryPattern.test(piece));
}

/** A stored base URL of a GitHub Enterprise server (not the public API). */
export function isEnterpriseApiBaseUrl(apiBaseUrl: string | undefined): boolean {
  return apiBaseUrl !== undefined && apiBaseUrl !== "" && apiBaseUrl !== publicApiBaseUrl;
}

/** The entries of a comma-separated text that `parseRepositoryList` leaves out, as typed (blanks aside). */
export function ignoredRepositoryEntries(text?: string | null): string[] {
  if (!text) return [];
  return text
    .split(",")
    .map((piece) => piece.trim())
    .filter((piece) => piece !== "" && !repositoryPattern.test(piece));
}

/** Said of an address typed without its scheme, such as "ghe.example.com/api/v3". */
export function missingSchemeMessage(text: string): string {
  return `GitHub API base URL is missing https:// at the start: write https://${text}.`;
}

function lacksScheme(text: string): boolean {
  if (/^[a-z][a-z0-9+.-]*:\/\//i.test(text) || /\s/.test(text)) return false;
  try {
    return new URL(`https://${text}`).hostname.includes(".") || /^localhost(?::|\/|$)/i.test(text);
  } catch {
    return false;
  }
}

/**
 * The canonical form of an API base URL, or undefined for the public endpoint
 * (blank input). A non-default port is part of the server's address and stays:
 * dropping it would send the token to another service on that host.
 */
export function normalizeApiBaseUrl(text?: string | null): string | undefined {
  const trimmed = (text ?? "").trim();
  if (trimmed.length === 0) return undefined;
  if (lacksScheme(trimmed)) throw new Error(missingSchemeMessage(trimmed));
  let url: URL;
  try {
    url = new URL(trimmed);
  } catch {
    throw new Error(invalidBaseUrlMessage);
  }
  if (url.protocol !== "https:" || url.username || url.password || url.search || url.hash) {
    throw new Error(unsafeBaseUrlMessage);
  }
  const hostName = url.hostname.toLowerCase();
  // URL already leaves out the scheme's default port (443).
  const host = url.port ? `${hostName}:${url.port}` : hostName;
  const path = url.pathname.replace(/\/+$/, "") || "/";
  if (host === publicApiHost && path === "/") return publicApiBaseUrl;
  if (enterpriseHostPattern.test(hostName) && path === enterpriseApiPath) {
    return `https://${host}${enterpriseApiPath}`;
  }
  throw new Error(unsupportedBaseUrlMessage);
}

export interface GithubEndpoints {
  /** REST base URL ("https://api.github.com" or "https://<host>/api/v3"). */
  readonly apiBaseUrl: string;
  /** Where GraphQL is served: "/graphql" on the public API, "/api/graphql" on an Enterprise server. */
  readonly graphqlUrl: string;
  /** The web host that pull-request and repository pages live on. */
  readonly webBaseUrl: string;
}

/** The three addresses of one GitHub installation; fails like `normalizeApiBaseUrl`. */
export function githubEndpoints(apiBaseUrl?: string | null): GithubEndpoints {
  const base = normalizeApiBaseUrl(apiBaseUrl) ?? publicApiBaseUrl;
  if (base === publicApiBaseUrl) {
    return { apiBaseUrl: base, graphqlUrl: `${publicApiBaseUrl}/graphql`, webBaseUrl: publicWebBaseUrl };
  }
  const origin = base.slice(0, -enterpriseApiPath.length);
  return { apiBaseUrl: base, graphqlUrl: `${origin}/api/graphql`, webBaseUrl: origin };
}
