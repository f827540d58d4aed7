// Links that leave the application, and the guards that decide whether a
// pull request's address may be linked or a remote image may load.
import type { MouseEvent } from "react";
import { pageHost } from "./shell";

/**
 * Inside the desktop shell the default browser opens the link and the window
 * stays; outside it the page follows the link's own target.
 */
export function openExternalLink(event: MouseEvent<HTMLElement>): void {
  if (!pageHost.available()) return;
  const anchor = event.currentTarget as HTMLElement;
  const href = anchor.getAttribute("href") ?? "";
  if (href === "") return;
  event.preventDefault();
  // Not awaited: a refusal surfaces as an unhandled rejection, which reaches the log.
  void pageHost.call("opener:open_url", { url: resolvedHref(anchor, href) });
}

function resolvedHref(anchor: HTMLElement, href: string): string {
  return anchor instanceof HTMLAnchorElement ? anchor.href : href;
}

export const externalLinkProps = {
  target: "_blank",
  rel: "noopener noreferrer",
  onClick: openExternalLink,
} as const;

export interface PullRequestLinkRequest {
  url?: string | null;
  repository: string;
  number: number;
}

function parseUrl(text: string): URL | undefined {
  try {
    return new URL(text);
  } catch {
    return undefined;
  }
}

function hostOf(url: URL): string {
  return url.hostname.toLowerCase().replace(/^\[|\]$/g, "");
}

const githubHostPiece = /(^|[.-])(github|ghe)([.-]|$)/i;

function isGithubHost(host: string): boolean {
  return host === "github.com" || githubHostPiece.test(host);
}

/** True when `origin` is the https origin of this host and port, as the settings write it. */
function isOrigin(origin: string | undefined, host: string, port: string): boolean {
  if (!origin) return false;
  const parsed = parseUrl(origin);
  return parsed?.protocol === "https:" && hostOf(parsed) === host && parsed.port === port;
}

/**
 * The canonical address of a pull request's page, or nothing when it may not
 * be linked. `webOrigin` is the configured server's web origin: an explicit
 * port is accepted on that origin only, and kept.
 */
export function canonicalGithubPullRequestUrl(request: PullRequestLinkRequest, webOrigin?: string): string | undefined {
  const { url, repository, number } = request;
  if (!url) return undefined;
  const parsed = parseUrl(url);
  if (!parsed || parsed.protocol !== "https:") return undefined;
  if (parsed.username || parsed.password || parsed.search || parsed.hash) return undefined;
  // "?" or "#" alone parse to empty search and hash; the raw text still carries them.
  if (/[?#]/.test(url)) return undefined;
  const host = hostOf(parsed);
  if (!isGithubHost(host)) return undefined;
  if (parsed.port && !isOrigin(webOrigin, host, parsed.port)) return undefined;
  const authority = parsed.port ? `${host}:${parsed.port}` : host;
  const [owner, name] = repository.split("/");
  if (!owner || !name) return undefined;
  const pieces = parsed.pathname.split("/").filter((piece) => piece !== "");
  if (pieces.length !== 4) return undefined;
  const [pathOwner, pathName, pull, pathNumber] = pieces as [string, string, string, string];
  if (pathOwner.toLowerCase() !== owner.toLowerCase() || pathName.toLowerCase() !== name.toLowerCase())
    return undefined;
  if (pull !== "pull" || pathNumber !== String(number)) return undefined;
  return `https://${authority}/${owner}/${name}/pull/${number}`;
}

export interface PullRequestLinkProps {
  href: string;
  target: "_blank";
  rel: "noopener noreferrer";
  "aria-disabled"?: true;
  onClick: (event: MouseEvent<HTMLElement>) => void;
}

export function githubPullRequestLinkProps(request: PullRequestLinkRequest, webOrigin?: string): PullRequestLinkProps {
  const href = canonicalGithubPullRequestUrl(request, webOrigin);
  if (href) return { href, target: "_blank", rel: "noopener noreferrer", onClick: openExternalLink };
  return {
    href: "#",
    target: "_blank",
    rel: "noopener noreferrer",
    "aria-disabled": true,
    onClick: (event) => event.preventDefault(),
  };
}

export function isPrivateIpv4Host(host: string): boolean {
  const parts = host.split(".");
  if (parts.length !== 4 || !parts.every((part) => /^\d+$/.test(part) && Number(part) <= 255)) return false;
  const [a, b] = parts.map(Number) as [number, number, number, number];
  return (
    a === 0 ||
    a === 10 ||
    a === 127 ||
    (a === 169 && b === 254) ||
    (a === 172 && b >= 16 && b <= 31) ||
    (a === 192 && b === 168)
  );
}

export function isSafeRemoteImageUrl(text: string | null | undefined): boolean {
  if (!text) return false;
  const parsed = parseUrl(text);
  if (!parsed || parsed.protocol !== "https:") return false;
  const host = hostOf(parsed);
  if (host === "localhost" || host.endsWith(".localhost") || host.endsWith(".local")) return false;
  if (host.includes(":")) return false;
  return !isPrivateIpv4Host(host);
}
