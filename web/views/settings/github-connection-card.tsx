import { useQuery } from "@tanstack/react-query";
import { KeyRound } from "lucide-react";
import { githubSettingsQuery } from "../../hooks/queries";
import { useSyncStatus } from "../../hooks/sync";
import { failureSentence } from "../../edge/errors";
import { GithubConnectionForm } from "./github-connection-form";
import { CardLoading, LoadFailure, SettingsCard } from "./settings-parts";

const loadFailedText = "Could not load the GitHub settings.";

export function GithubConnectionCard() {
  const github = useQuery(githubSettingsQuery());
  const { lastFailure, partial } = useSyncStatus();
  return (
    <SettingsCard
      icon={KeyRound}
      label="GitHub connection"
      heading="Token and repositories"
      description="Saved tokens are kept in an encrypted local vault on this machine, not in the browser or the macOS Keychain."
    >
      {github.isLoading ? (
        <CardLoading label="Loading saved settings" />
      ) : (
        <>
          {github.isError ? (
            <LoadFailure
              message={failureSentence(github.error, loadFailedText)}
              refetching={github.isFetching}
              onRetry={() => void github.refetch()}
            />
          ) : null}
          <GithubConnectionForm settings={github.data} syncFailure={lastFailure?.message ?? partial?.message} />
        </>
      )}
    </SettingsCard>
  );
}
