// The token-and-repositories form of the settings page and of the onboarding
// setup step. The token field is never filled from stored data.
import { useMutation, useQueryClient } from "@tanstack/react-query";
import { Check, Loader2, LogOut, RotateCcw } from "lucide-react";
import { useEffect, useRef, useState, type FormEvent } from "react";
import { dataLayer } from "../../data-layer/wrappers";
import { GithubSyncError } from "../../github/github-failure";
import { queryKeys } from "../../hooks/query-keys";
import { useSyncStatus } from "../../hooks/sync";
import type { GithubSettingsInput, GithubSettingsStatus } from "../../store/settings";
import { ignoredRepositoryEntries } from "../../store/settings/github-connection";
import { usernameMismatch } from "../kit/username-mismatch";
import type { GithubSettingsField } from "../../github/github-failure";
import { getBoardFilter } from "../../client-state/board-filter";
import { Badge, Button } from "../kit";
import { SentenceWithTokenLink } from "../kit/sentence-with-token-link";
import { failureSentence } from "../../edge/errors";
import { ErrorBox, TextField } from "./settings-parts";

export const defaultSubmitLabel = "Save changes";
export const defaultSuccessMessage = "GitHub settings saved. The dashboard will now use live GitHub data.";
const fineGrainedTokenShape = "github_pat_...";
const publicApiPlaceholder = "https://api.github.com";
const saveFailedText = "Could not save the GitHub settings.";
const clearFailedText = "Could not clear the saved token.";

interface GithubConnectionFormProps {
  settings?: GithubSettingsStatus;
  submitLabel?: string;
  successMessage?: string;
  advancedInDisclosure?: boolean;
  onSaved?: (status: GithubSettingsStatus) => Promise<void> | void;
  /**
   * When something typed was ignored, the first save stays on the form with
   * the note and only a second one goes on to `onSaved`.
   */
  holdForIgnored?: boolean;
  /** The sentence of the newest sync run's failure, shown while nothing else is. */
  syncFailure?: string;
}

export const syncingText = "Syncing with GitHub…";

/** "Ignored: bad, a/b/c (write owner/name)". */
export function ignoredEntriesText(entries: readonly string[]): string {
  return `Ignored: ${entries.join(", ")} (write owner/name)`;
}

export const heldForIgnoredText = (submitLabel: string) =>
  `Saved the valid repositories. Correct the ignored entries above, or choose “${submitLabel}” again to continue.`;

/** Said under the username while it is not the token's login and the user has not chosen to keep it. */
export function usernameMismatchText(typed: string, tokenLogin: string): string {
  return `GitHub says this token belongs to ${tokenLogin}, not ${typed}. Until you choose, the board treats ${tokenLogin} as you.`;
}

/** Said under the username once the user chose to keep a name that is not the token's login. */
export function usernameKeptText(typed: string, tokenLogin: string): string {
  return `The board treats ${typed} as you, as you chose, though this token belongs to ${tokenLogin}.`;
}

/** The failure as someone in front of this form reads it, and the field it is about. */
function saveFailure(error: unknown): { message: string; field?: GithubSettingsField } {
  const { formMessage, field } = (error ?? {}) as { formMessage?: unknown; field?: GithubSettingsField };
  return {
    message:
      typeof formMessage === "string" && formMessage !== "" ? formMessage : failureSentence(error, saveFailedText),
    ...(field ? { field } : {}),
  };
}

const sameEntries = (a: readonly string[], b: readonly string[]) =>
  a.length === b.length && a.every((entry, index) => entry === b[index]);

export type FailureField = "token" | "repositories" | "apiBaseUrl";

/** The field a failed save points at: where the user goes to mend it; none when the fix is elsewhere. */
export function fieldOfFailure(error: unknown): FailureField | undefined {
  if (!(error instanceof GithubSyncError)) return undefined;
  if (error.kind === "repository") return "repositories";
  if (error.kind !== "connection") return undefined;
  const status = (error.cause as { status?: unknown } | undefined)?.status;
  return status === 401 ? "token" : "apiBaseUrl";
}

interface Fields {
  repositories: string;
  username: string;
  apiBaseUrl: string;
}

function fieldsOf(settings: GithubSettingsStatus | undefined): Fields {
  return {
    repositories: settings?.repositories.join(", ") ?? "",
    username: settings?.viewerLogin ?? "",
    apiBaseUrl: settings?.apiBaseUrl ?? "",
  };
}

const sameFields = (a: Fields, b: Fields) =>
  a.repositories === b.repositories && a.username === b.username && a.apiBaseUrl === b.apiBaseUrl;

export function GithubConnectionForm({
  settings,
  submitLabel = defaultSubmitLabel,
  successMessage = defaultSuccessMessage,
  advancedInDisclosure = false,
  onSaved,
  holdForIgnored = false,
  syncFailure,
}: GithubConnectionFormProps) {
  const queryClient = useQueryClient();
  const { syncQuery } = useSyncStatus();
  const [token, setToken] = useState("");
  const [syncing, setSyncing] = useState(false);
  const [ignored, setIgnored] = useState<string[]>([]);
  const [fields, setFields] = useState<Fields>(() => fieldsOf(settings));
  const [confirmClear, setConfirmClear] = useState(false);
  // What the fields were last filled with: a refetch that brings the same
  // values, or any refetch while the user is editing, leaves the fields alone.
  const filledFrom = useRef<Fields>(fieldsOf(settings));
  const edited = useRef(false);
  // The ignored entries the user was last stopped for: saving them again goes on.
  const heldFor = useRef<string[] | undefined>(undefined);
  const tokenField = useRef<HTMLInputElement>(null);
  const repositoriesField = useRef<HTMLInputElement>(null);
  const usernameField = useRef<HTMLInputElement>(null);
  const apiField = useRef<HTMLInputElement>(null);
  const advanced = useRef<HTMLDetailsElement>(null);
  // Asking for and leaving the confirmation swaps the buttons: the one now in
  // its place takes the focus.
  const clearButton = useRef<HTMLButtonElement>(null);
  const confirmButton = useRef<HTMLButtonElement>(null);
  const confirmMoved = useRef(false);
  useEffect(() => {
    if (!confirmMoved.current) return;
    confirmMoved.current = false;
    (confirmClear ? confirmButton : clearButton).current?.focus();
  }, [confirmClear]);
  const focusField = (field: FailureField) => {
    if (field === "apiBaseUrl" && advanced.current) advanced.current.open = true;
    ({ token: tokenField, repositories: repositoriesField, apiBaseUrl: apiField })[field].current?.focus();
  };

  useEffect(() => {
    const loaded = fieldsOf(settings);
    if (sameFields(loaded, filledFrom.current) || edited.current) return;
    filledFrom.current = loaded;
    setFields(loaded);
  }, [settings]);

  const refill = (status: GithubSettingsStatus) => {
    const loaded = fieldsOf(status);
    filledFrom.current = loaded;
    edited.current = false;
    setFields(loaded);
  };

  const invalidateSettings = () =>
    Promise.all([
      queryClient.invalidateQueries({ queryKey: queryKeys.githubSettings() }),
      queryClient.invalidateQueries({ queryKey: queryKeys.reviewerInboxFamily() }),
    ]);

  // Saving is done once the first sync has answered: a token GitHub refuses or
  // a server that cannot be reached is said here, with every field as typed.
  const save = useMutation({
    mutationFn: async ({ input, ignoredNow }: { input: GithubSettingsInput; ignoredNow: string[] }) => {
      const saved = await dataLayer.saveDesktopGithubSettings(input);
      await invalidateSettings();
      setSyncing(true);
      try {
        await syncQuery(getBoardFilter());
      } finally {
        setSyncing(false);
      }
      setToken("");
      // The sync has asked GitHub whose token this is; without an answer the saved status stands.
      let status = saved;
      try {
        status = await dataLayer.getDesktopGithubSettingsStatus();
      } catch {
        // The saved status stands.
      }
      void queryClient.invalidateQueries({ queryKey: queryKeys.githubSettings() });
      const mismatch = usernameMismatch(status);
      if (mismatch && !mismatch.confirmed) {
        // The choice stands beside the username; going on waits for it.
        refill(status);
        return { status, held: false, mismatch: true };
      }
      const hold =
        holdForIgnored &&
        ignoredNow.length > 0 &&
        !(heldFor.current !== undefined && sameEntries(heldFor.current, ignoredNow));
      if (hold) {
        // The field keeps what was typed, so the note stands beside it.
        heldFor.current = ignoredNow;
        return { status, held: true, mismatch: false };
      }
      refill(status);
      await onSaved?.(status);
      return { status, held: false, mismatch: false };
    },
  });

  const clear = useMutation({
    mutationFn: async () => {
      const status = await dataLayer.clearDesktopGithubToken();
      setToken("");
      setConfirmClear(false);
      // "GitHub settings saved" no longer holds beside "Not configured".
      save.reset();
      await invalidateSettings();
      // The confirmation is gone; a new token is what comes next.
      tokenField.current?.focus();
      return status;
    },
  });

  const submit = (event?: FormEvent, choice?: { username?: string; confirmViewerLogin?: boolean }) => {
    event?.preventDefault();
    if (save.isPending) return;
    const ignoredNow = ignoredRepositoryEntries(fields.repositories);
    setIgnored(ignoredNow);
    const username = choice?.username ?? fields.username;
    if (choice?.username !== undefined) setFields((current) => ({ ...current, username }));
    const input: GithubSettingsInput = {
      token: token === "" ? undefined : token,
      repositories: fields.repositories,
      viewerLogin: username === "" ? undefined : username,
      ...(choice?.confirmViewerLogin ? { confirmViewerLogin: true } : {}),
      apiBaseUrl: fields.apiBaseUrl === "" ? undefined : fields.apiBaseUrl,
    };
    save.mutate(
      { input, ignoredNow },
      {
        onSuccess: (result) => {
          if (result.mismatch) usernameField.current?.focus();
        },
        onError: (error) => {
          const field = saveFailure(error).field ?? fieldOfFailure(error);
          if (field) focusField(field);
        },
      },
    );
  };

  const edit = (key: keyof Fields) => (value: string) => {
    edited.current = true;
    setFields((current) => ({ ...current, [key]: value }));
  };

  const tokenConfigured = settings?.tokenConfigured === true;
  // Only while the field still holds the saved name: an edit is the user's answer.
  const mismatch = usernameMismatch(settings);
  const shownMismatch = mismatch && fields.username.trim() === mismatch.typed ? mismatch : undefined;
  const failure = save.isError ? saveFailure(save.error) : undefined;
  // A token GitHub just refused is stored, but not "saved" in any sense that helps.
  const tokenRefused = failure?.field === "token";
  // A token saved earlier that the vault cannot give back: said where the new one goes.
  const tokenProblem = tokenConfigured ? undefined : settings?.tokenProblem;
  const apiBaseUrlField = (
    <TextField
      ref={apiField}
      label="API base URL"
      value={fields.apiBaseUrl}
      onValueChange={edit("apiBaseUrl")}
      placeholder={publicApiPlaceholder}
    />
  );

  return (
    <form className="flex flex-col gap-4" onSubmit={submit} noValidate>
      <TextField
        ref={tokenField}
        label="Read-only GitHub token"
        type="password"
        autoComplete="off"
        value={token}
        onValueChange={setToken}
        placeholder={tokenConfigured ? "Leave blank to keep the saved token" : fineGrainedTokenShape}
        help="Recommended: fine-grained personal access token, selected repositories, Pull requests read. Metadata read access is included by GitHub."
        note={tokenProblem}
        badge={
          settings === undefined ? null : tokenRefused ? (
            <Badge variant="destructive">Token refused</Badge>
          ) : tokenConfigured ? (
            <Badge>Token saved</Badge>
          ) : tokenProblem !== undefined ? (
            <Badge variant="destructive">Cannot be read</Badge>
          ) : (
            <Badge variant="secondary">Not configured</Badge>
          )
        }
      />
      <TextField
        ref={repositoriesField}
        label="Repositories"
        value={fields.repositories}
        onValueChange={edit("repositories")}
        placeholder="octo-org/octo-repo"
        help="Use comma-separated owner/repo names."
        note={ignored.length > 0 ? ignoredEntriesText(ignored) : undefined}
      />
      <TextField
        ref={usernameField}
        label="Your GitHub username"
        value={fields.username}
        onValueChange={edit("username")}
        placeholder="your-github-login"
        help="Used to classify pull requests that need your review."
        note={
          shownMismatch
            ? shownMismatch.confirmed
              ? usernameKeptText(shownMismatch.typed, shownMismatch.tokenLogin)
              : usernameMismatchText(shownMismatch.typed, shownMismatch.tokenLogin)
            : undefined
        }
      />
      {shownMismatch ? (
        <div className="-mt-2 flex flex-wrap items-center gap-2" data-testid="username-choice">
          <Button
            type="button"
            variant="outline"
            size="sm"
            aria-disabled={save.isPending || undefined}
            onClick={() => submit(undefined, { username: shownMismatch.tokenLogin })}
          >
            {`Use ${shownMismatch.tokenLogin}`}
          </Button>
          {shownMismatch.confirmed ? null : (
            <Button
              type="button"
              variant="ghost"
              size="sm"
              aria-disabled={save.isPending || undefined}
              onClick={() => submit(undefined, { confirmViewerLogin: true })}
            >
              {`Keep ${shownMismatch.typed}`}
            </Button>
          )}
        </div>
      ) : null}
      {advancedInDisclosure ? (
        <details ref={advanced} className="rounded-lg border px-3 py-2">
          <summary className="cursor-pointer rounded-sm text-sm font-medium outline-none focus-visible:ring-[3px] focus-visible:ring-ring">
            Advanced
          </summary>
          <div className="pt-3">{apiBaseUrlField}</div>
        </details>
      ) : (
        apiBaseUrlField
      )}

      {failure ? (
        <ErrorBox message={<SentenceWithTokenLink text={failure.message} />}>
          <Button type="button" variant="outline" size="sm" onClick={() => submit()}>
            <RotateCcw className="size-3.5" aria-hidden="true" />
            Retry
          </Button>
        </ErrorBox>
      ) : null}
      {syncing ? (
        <p role="status" className="flex items-center gap-1.5 text-sm text-muted-foreground">
          {/* Still: a first sync can run for minutes, and a running spin keeps a software compositor redrawing. */}
          <Loader2 className="size-4" aria-hidden="true" />
          {syncingText}
        </p>
      ) : null}
      {syncFailure && tokenConfigured && !save.isError && !save.isPending ? (
        <ErrorBox message={<SentenceWithTokenLink text={syncFailure} />} />
      ) : null}
      {save.isSuccess && !save.data.mismatch ? (
        <p role="status" className="flex items-center gap-1.5 text-sm text-foreground">
          <Check className="size-4" aria-hidden="true" />
          {save.data.held ? heldForIgnoredText(submitLabel) : successMessage}
        </p>
      ) : null}
      {clear.isError ? <ErrorBox message={failureSentence(clear.error, clearFailedText)} /> : null}

      <div className="flex items-center justify-between gap-3">
        <div className="flex items-center gap-2">
          {tokenConfigured && !confirmClear ? (
            <Button
              ref={clearButton}
              type="button"
              variant="outline"
              onClick={() => {
                confirmMoved.current = true;
                setConfirmClear(true);
              }}
            >
              <LogOut aria-hidden="true" />
              Clear saved token
            </Button>
          ) : null}
          {tokenConfigured && confirmClear ? (
            <>
              <span className="text-sm">Clear the saved token?</span>
              <Button
                ref={confirmButton}
                type="button"
                variant="destructive"
                size="sm"
                aria-disabled={clear.isPending || undefined}
                onClick={() => (clear.isPending ? undefined : clear.mutate())}
              >
                {clear.isPending ? <Loader2 className="animate-spin" aria-hidden="true" /> : null}
                Clear token
              </Button>
              <Button
                type="button"
                variant="ghost"
                size="sm"
                disabled={clear.isPending}
                onClick={() => {
                  confirmMoved.current = true;
                  setConfirmClear(false);
                }}
              >
                Cancel
              </Button>
            </>
          ) : null}
        </div>
        {/* Busy, not disabled: a disabled button would drop the keyboard's focus. */}
        <Button type="submit" aria-disabled={save.isPending || undefined}>
          {save.isPending ? <Loader2 className={syncing ? undefined : "animate-spin"} aria-hidden="true" /> : null}
          {submitLabel}
        </Button>
      </div>
    </form>
  );
}
