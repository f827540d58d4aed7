import { externalLinkProps } from "../../edge/links";
import { githubEndpoints, publicWebBaseUrl } from "../../store/settings/github-connection";

/** The token settings page of the GitHub server the user connects to (an Enterprise server has its own). */
export function githubTokenSettingsUrl(apiBaseUrl?: string | null): string {
  let webBaseUrl = publicWebBaseUrl;
  try {
    webBaseUrl = githubEndpoints(apiBaseUrl).webBaseUrl;
  } catch {
    // A base URL the settings would refuse points nowhere; the public host is the safe guess.
  }
  return `${webBaseUrl}/settings/personal-access-tokens`;
}

export function TokenGuidanceCard({ apiBaseUrl }: { apiBaseUrl?: string | null }) {
  return (
    <aside
      aria-labelledby="token-guidance-title"
      className="flex flex-col gap-3 rounded-xl border bg-background p-5 text-sm"
    >
      <h2 id="token-guidance-title" className="font-semibold">
        Token guidance
      </h2>
      <p>Use a fine-grained personal access token scoped to only the repositories you list.</p>
      <p className="rounded-md bg-muted px-3 py-2">Repository permissions: Pull requests read.</p>
      <p className="text-muted-foreground">Metadata read access is included by GitHub.</p>
      <p className="text-muted-foreground">Saved token storage: the encrypted local vault.</p>
      <a
        href={githubTokenSettingsUrl(apiBaseUrl)}
        {...externalLinkProps}
        className="w-fit rounded-sm underline underline-offset-4 outline-none focus-visible:ring-[3px] focus-visible:ring-ring"
      >
        Open GitHub token settings
      </a>
    </aside>
  );
}
