import { useQuery } from "@tanstack/react-query";
import { githubSettingsQuery, mirrorStatusQuery } from "../../hooks/queries";
import { isEnterpriseApiBaseUrl } from "../../store/settings/github-connection";
import { HardDrive, Trash2 } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { Badge, Button } from "../kit";
import { CardLoading, ErrorBox, LoadFailure, SettingsCard, Spinner } from "./settings-parts";
import { failureSentence } from "../../edge/errors";
import { useDeleteMirrors } from "./settings-queries";

const loadFailedText = "Could not load the mirror status.";
export const enterpriseMirrorsText =
  "Mirrors are made only for repositories on github.com, so code review and code context are not available with your GitHub Enterprise server.";
const deleteFailedText = "Could not delete the mirrors.";

/**
 * "Delete all mirrors" asks first, as clearing the token does. The focus
 * follows the buttons as they swap, and after the deletion stays on the
 * control (or, once nothing is left to delete, on the count beside it).
 */
function DeleteMirrorsControl({
  count,
  pending,
  onDelete,
}: {
  count: number;
  pending: boolean;
  onDelete: () => Promise<void>;
}) {
  const [confirming, setConfirming] = useState(false);
  const deleteButton = useRef<HTMLButtonElement>(null);
  const confirmButton = useRef<HTMLButtonElement>(null);
  const moved = useRef(false);
  useEffect(() => {
    if (!moved.current) return;
    moved.current = false;
    (confirming ? confirmButton : deleteButton).current?.focus();
  }, [confirming]);
  const ask = (open: boolean) => {
    moved.current = true;
    setConfirming(open);
  };
  const confirm = () => {
    if (pending) return;
    void onDelete()
      .then(() => ask(false))
      .catch(() => ask(false));
  };
  if (confirming)
    return (
      <div className="flex flex-wrap items-center gap-2">
        <span className="text-sm">{count === 1 ? "Delete the mirror?" : `Delete all ${count} mirrors?`}</span>
        <Button
          ref={confirmButton}
          type="button"
          variant="destructive"
          size="sm"
          aria-disabled={pending || undefined}
          onClick={confirm}
        >
          {pending ? <Spinner /> : null}
          Delete mirrors
        </Button>
        <Button
          type="button"
          variant="ghost"
          size="sm"
          aria-disabled={pending || undefined}
          onClick={() => (pending ? undefined : ask(false))}
        >
          Cancel
        </Button>
      </div>
    );
  return (
    <div>
      {/* With nothing left to delete the button is inert, yet keeps the focus a deletion left on it. */}
      <Button
        ref={deleteButton}
        type="button"
        variant="outline"
        aria-disabled={count === 0 || undefined}
        onClick={() => (count === 0 ? undefined : ask(true))}
      >
        <Trash2 aria-hidden="true" />
        Delete all mirrors
      </Button>
    </div>
  );
}

export function LocalMirrorsCard() {
  const status = useQuery(mirrorStatusQuery());
  const github = useQuery(githubSettingsQuery());
  const enterprise = isEnterpriseApiBaseUrl(github.data?.apiBaseUrl);
  const remove = useDeleteMirrors();
  const loaded = status.data;

  return (
    <SettingsCard
      icon={HardDrive}
      label="Local repository mirrors"
      badge={
        loaded ? (
          loaded.gitAvailable ? (
            <Badge>git ready</Badge>
          ) : (
            <Badge variant="secondary">git not found</Badge>
          )
        ) : null
      }
      heading="Full-file code context for AI briefs"
      description="When git is installed, the app keeps a small local mirror of each repository you open a brief for, so the AI brief can show the code as it stands at the head commit around each review thread. Mirrors are created on demand and never store your GitHub token."
    >
      {status.isLoading ? (
        <CardLoading label="Loading mirror status" bars={2} />
      ) : status.isError ? (
        <LoadFailure
          message={failureSentence(status.error, loadFailedText)}
          refetching={status.isFetching}
          onRetry={() => void status.refetch()}
        />
      ) : loaded ? (
        <div className="flex flex-col gap-3">
          {enterprise ? (
            <p className="text-sm text-muted-foreground" data-testid="mirrors-github-com-only">
              {enterpriseMirrorsText}
            </p>
          ) : null}
          <p className="text-xs text-muted-foreground">
            {loaded.gitAvailable
              ? `Using ${loaded.gitVersion ?? "git"}.`
              : "Install git and restart the app to enable local repository mirrors."}
          </p>
          {loaded.gitAvailable ? (
            <>
              <h3 className="text-sm font-medium">Mirrors ({loaded.mirrors.length})</h3>
              {loaded.mirrors.length === 0 ? (
                // On an Enterprise server no brief makes one: the line above says why.
                enterprise ? null : (
                  <p className="text-sm text-muted-foreground">
                    No mirrors yet. Generating a brief creates one for that pull request's repository.
                  </p>
                )
              ) : (
                <ul className="rounded-lg border [&>*+*]:border-t">
                  {loaded.mirrors.map((mirror) => (
                    <li key={mirror.repository} className="flex items-center justify-between gap-3 px-3 py-2 text-sm">
                      <span className="min-w-0 truncate">{mirror.repository}</span>
                      <span className="shrink-0 text-xs text-muted-foreground">{mirror.size}</span>
                    </li>
                  ))}
                </ul>
              )}
              {remove.isError ? <ErrorBox message={failureSentence(remove.error, deleteFailedText)} /> : null}
              <DeleteMirrorsControl
                count={loaded.mirrors.length}
                pending={remove.isPending}
                onDelete={() => remove.mutateAsync().then(() => undefined)}
              />
            </>
          ) : null}
        </div>
      ) : null}
    </SettingsCard>
  );
}
