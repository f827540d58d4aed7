// The web origin of the configured GitHub server. Pull-request links may name
// an explicit port only on this origin: an Enterprise server on its own port
// keeps it in its API base URL, and so in the addresses of its pages.
import { useQuery } from "@tanstack/react-query";
import { createContext, useContext, useMemo, type ReactNode } from "react";
import { githubEndpoints } from "../store/settings/github-connection";
import { githubSettingsQuery } from "./queries";

/** The web origin of the server behind an API base URL; nothing for one the settings would refuse. */
export function githubWebOrigin(apiBaseUrl?: string | null): string | undefined {
  try {
    return githubEndpoints(apiBaseUrl).webBaseUrl;
  } catch {
    return undefined;
  }
}

/** The configured server's web origin, from the GitHub settings; nothing while they load or fail. */
export function useConfiguredGithubWebOrigin(): string | undefined {
  const { data } = useQuery(githubSettingsQuery());
  const apiBaseUrl = data?.apiBaseUrl;
  return useMemo(() => (data ? githubWebOrigin(apiBaseUrl) : undefined), [data, apiBaseUrl]);
}

const WebOriginContext = createContext<string | undefined>(undefined);

/** Hands the configured web origin to every link below it, read once for the whole page. */
export function GithubWebOriginProvider({ children }: { children: ReactNode }) {
  const origin = useConfiguredGithubWebOrigin();
  return <WebOriginContext.Provider value={origin}>{children}</WebOriginContext.Provider>;
}

export function useGithubWebOrigin(): string | undefined {
  return useContext(WebOriginContext);
}
