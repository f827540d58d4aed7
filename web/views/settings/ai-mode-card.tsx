import { useQuery } from "@tanstack/react-query";
import { Sparkles } from "lucide-react";
import { useEffect, useId, useRef, useState, type FormEvent, type ReactNode, type RefObject } from "react";
import { defaultAiModels, modelAfterProviderSwitch, type AiProvider, type AiSettings } from "../../ai/settings";
import { externalLinkProps } from "../../edge/links";
import { Badge, Button } from "../kit";
import {
  CardLoading,
  ErrorBox,
  LoadFailure,
  RetryButton,
  SettingsCard,
  Spinner,
  SuccessLine,
  TextField,
} from "./settings-parts";
import { failureSentence } from "../../edge/errors";
import { aiSettingsQuery } from "../../hooks/queries";
import { CodexCheckError, useSaveAiSettings } from "./settings-queries";
import { SentenceWithCode } from "../dashboard/dashboard-header";
import { openRouterKeyRequiredMessage } from "../../ai/settings";
import { useFormRefill } from "./use-form-refill";

const loadFailedText = "Could not load the AI settings.";
const saveFailedText = "Could not save the AI settings.";
const openRouterKeyShape = "sk-or-v1-...";
const openRouterKeysPage = "https://openrouter.ai/keys";

// The background loop generates the dashboard (and briefs, with pull request
// detail on) after every sync while AI mode is on, so the description says so.
export const aiModeDescription =
  "Off by default; the app is unchanged until you enable it. When enabled, pull request pages and insights gain generate-on-demand summaries. Each generation sends that pull request's data (and its diff, for the change summary) to the provider you pick below, on your own account. While AI mode is on, background updates also generate the dashboard, and the briefs when pull request detail is on, after each sync.";

interface Fields {
  provider: AiProvider;
  model: string;
  enabled: boolean;
}

const fingerprint = (settings: AiSettings) => JSON.stringify([settings.provider, settings.model, settings.enabled]);

export function AiModeCard() {
  const settings = useQuery(aiSettingsQuery());
  const save = useSaveAiSettings();
  const [apiKey, setApiKey] = useState("");
  const [fields, setFields] = useState<Fields>({ provider: "openrouter", model: "", enabled: false });
  const { markEdited, refill } = useFormRefill(
    settings.data,
    (value) => setFields({ provider: value.provider, model: value.model, enabled: value.enabled }),
    fingerprint,
  );

  const edit = (change: (current: Fields) => Fields) => {
    markEdited();
    setFields(change);
  };

  const submit = (event?: FormEvent) => {
    event?.preventDefault();
    if (save.isPending) return;
    save.mutate(
      {
        // Sent whenever typed, also when the field is hidden behind the Codex choice.
        apiKey: apiKey === "" ? undefined : apiKey,
        provider: fields.provider,
        model: fields.model === "" ? undefined : fields.model,
        enabled: fields.enabled,
      },
      {
        onSuccess: (saved) => {
          setApiKey("");
          refill(saved);
        },
      },
    );
  };

  // A Codex agent that does not run is told at the Codex choice, with the focus
  // there: installing it and trying again, or choosing OpenRouter, are the ways on.
  const codexFailure = save.error instanceof CodexCheckError ? save.error.message : undefined;
  const codexChoice = useRef<HTMLInputElement>(null);
  const keyField = useRef<HTMLInputElement>(null);
  // Set by the way out: the key field, shown on the next render, takes the focus.
  const toKeyField = useRef(false);
  useEffect(() => {
    if (!toKeyField.current || fields.provider !== "openrouter") return;
    toKeyField.current = false;
    keyField.current?.focus();
  }, [fields.provider]);
  const codexFailureId = useId();
  useEffect(() => {
    if (codexFailure === undefined) return;
    // The sentence sits under the choice: both in sight, not the choice alone.
    document.getElementById(codexFailureId)?.scrollIntoView?.({ block: "center" });
    codexChoice.current?.focus({ preventScroll: true });
  }, [codexFailure, codexFailureId, save.error]);
  const chooseProvider = (provider: AiProvider) =>
    edit((current) => ({ ...current, provider, model: modelAfterProviderSwitch(current.model, provider) }));

  const loaded = settings.data;
  const keyConfigured = loaded?.apiKeyConfigured === true;
  const defaultModel = defaultAiModels[fields.provider];

  return (
    <SettingsCard
      icon={Sparkles}
      label="AI mode"
      action={loaded ? loaded.enabled ? <Badge>Enabled</Badge> : <Badge variant="secondary">Off</Badge> : null}
      heading="Summaries with your own AI access"
      description={aiModeDescription}
    >
      {settings.isLoading ? (
        <CardLoading label="Loading AI settings" bars={2} />
      ) : (
        <form className="flex flex-col gap-4" onSubmit={submit} noValidate>
          {settings.isError ? (
            <LoadFailure
              message={failureSentence(settings.error, loadFailedText)}
              refetching={settings.isFetching}
              onRetry={() => void settings.refetch()}
            />
          ) : null}
          <fieldset className="flex flex-col gap-2">
            <legend className="mb-1 text-sm font-medium">Provider</legend>
            <ProviderChoice value="openrouter" current={fields.provider} title="OpenRouter" onChoose={chooseProvider}>
              Pay-per-use with your own API key. Calls go directly to OpenRouter.
            </ProviderChoice>
            <ProviderChoice
              value="codex"
              current={fields.provider}
              title="Codex CLI (ChatGPT plan)"
              inputRef={codexChoice}
              failureId={codexFailure !== undefined ? codexFailureId : undefined}
              onChoose={chooseProvider}
            >
              Uses the locally installed Codex CLI and its own sign-in, so generations draw on your ChatGPT
              subscription. Requires <code className="rounded bg-muted px-1 font-mono text-xs">codex login</code> in a
              terminal first. Note: consumer ChatGPT plans may retain and train on prompts unless you disable "Improve
              the model for everyone" in ChatGPT's Data Controls.
            </ProviderChoice>
            {codexFailure !== undefined ? (
              <div id={codexFailureId}>
                <ErrorBox message={<SentenceWithCode text={codexFailure} />}>
                  <span className="flex shrink-0 gap-2">
                    <Button
                      type="button"
                      variant="outline"
                      size="sm"
                      onClick={() => {
                        chooseProvider("openrouter");
                        save.reset();
                        toKeyField.current = true;
                      }}
                    >
                      Use OpenRouter instead
                    </Button>
                    <RetryButton onClick={() => submit()} />
                  </span>
                </ErrorBox>
              </div>
            ) : null}
          </fieldset>
          {fields.provider === "openrouter" ? (
            <TextField
              ref={keyField}
              label="OpenRouter API key"
              type="password"
              autoComplete="off"
              value={apiKey}
              onValueChange={setApiKey}
              placeholder={keyConfigured ? "Leave blank to keep the saved key" : openRouterKeyShape}
              badge={
                loaded ? (
                  keyConfigured ? (
                    <Badge>Key saved</Badge>
                  ) : (
                    <Badge variant="secondary">Not configured</Badge>
                  )
                ) : null
              }
              help={
                <>
                  Stored in the same encrypted local vault as your GitHub token. Create a key on{" "}
                  <a href={openRouterKeysPage} className="underline underline-offset-2" {...externalLinkProps}>
                    OpenRouter's keys page
                  </a>
                  .
                </>
              }
            />
          ) : null}
          <TextField
            label="Model"
            value={fields.model}
            onValueChange={(model) => edit((current) => ({ ...current, model }))}
            placeholder={defaultModel}
            help={
              fields.provider === "openrouter"
                ? `Any OpenRouter model id. Leave blank for ${defaultModel}.`
                : `A model your ChatGPT plan supports. Leave blank for ${defaultModel}.`
            }
          />
          <label className="flex w-fit items-center gap-2 text-sm font-medium">
            <input
              type="checkbox"
              className="size-4 rounded accent-primary outline-none focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-ring focus-visible:outline-solid"
              checked={fields.enabled}
              onChange={(event) => {
                const enabled = event.target.checked;
                edit((current) => ({ ...current, enabled }));
              }}
            />
            Enable AI mode
          </label>
          {save.isError && codexFailure === undefined ? (
            <ErrorBox message={failureSentence(save.error, saveFailedText)}>
              {/* Saving the same fields again cannot bring a key: the key field is the way on. */}
              {failureSentence(save.error, "") === openRouterKeyRequiredMessage ? null : (
                <RetryButton onClick={() => submit()} />
              )}
            </ErrorBox>
          ) : null}
          {save.isSuccess ? <SuccessLine>AI settings saved.</SuccessLine> : null}
          <div className="flex justify-end">
            <Button type="submit" disabled={save.isPending}>
              {save.isPending ? <Spinner /> : null}
              Save changes
            </Button>
          </div>
        </form>
      )}
    </SettingsCard>
  );
}

function ProviderChoice({
  value,
  current,
  title,
  children,
  inputRef,
  failureId,
  onChoose,
}: {
  value: AiProvider;
  current: AiProvider;
  title: string;
  children: ReactNode;
  inputRef?: RefObject<HTMLInputElement | null>;
  /** The failure of this choice, read with its description. */
  failureId?: string;
  onChoose: (provider: AiProvider) => void;
}) {
  const id = useId();
  return (
    <label className="flex cursor-pointer items-start gap-3 rounded-lg border px-3 py-2.5 has-[:checked]:border-foreground/40 has-[:checked]:bg-muted/50">
      <input
        type="radio"
        name="ai-provider"
        value={value}
        checked={current === value}
        aria-labelledby={`${id}-title`}
        aria-describedby={failureId === undefined ? `${id}-text` : `${id}-text ${failureId}`}
        ref={inputRef}
        onChange={() => onChoose(value)}
        className={
          // Given the focus by a failed check rather than by the keyboard: the ring shows all the same.
          failureId === undefined
            ? "mt-0.5 size-4 accent-primary outline-none focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-ring focus-visible:outline-solid"
            : "mt-0.5 size-4 accent-primary outline-2 outline-offset-2 outline-ring outline-none focus:outline-solid"
        }
      />
      <span className="flex flex-col gap-0.5">
        <span id={`${id}-title`} className="text-sm font-medium">
          {title}
        </span>
        <span id={`${id}-text`} className="text-sm text-muted-foreground">
          {children}
        </span>
      </span>
    </label>
  );
}
