import { useQuery } from "@tanstack/react-query";
import { Check, ChevronDown, FileSearch } from "lucide-react";
import { useId, useState, type FormEvent } from "react";
import { defaultAiModels, type ReviewEffort, type ReviewSettings } from "../../ai/settings";
import { mergeClassNames } from "../../edge/class-names";
import { Badge, Button } from "../kit";
import {
  CardLoading,
  ErrorBox,
  LoadFailure,
  NoticePanel,
  RetryButton,
  SettingsCard,
  Spinner,
  SuccessLine,
  TextField,
} from "./settings-parts";
import { failureSentence } from "../../edge/errors";
import { useSaveReviewSettings } from "./settings-queries";
import { githubSettingsQuery, reviewSettingsQuery } from "../../hooks/queries";
import { isEnterpriseApiBaseUrl } from "../../store/settings/github-connection";
import { useFormRefill } from "./use-form-refill";

const loadFailedText = "Could not load the code review settings.";
const saveFailedText = "Could not save the code review settings.";
const efforts: readonly ReviewEffort[] = ["low", "medium", "high"];

const fingerprint = (settings: ReviewSettings) => JSON.stringify([settings.model, settings.effort]);

/** Said on the card while the GitHub settings name an Enterprise server. */
export const enterpriseReviewsText =
  "Code reviews cannot run with your GitHub Enterprise server: they need a local mirror, and mirrors are made only for repositories on github.com.";

export function CodeReviewSettingsCard() {
  const settings = useQuery(reviewSettingsQuery());
  const github = useQuery(githubSettingsQuery());
  const enterprise = isEnterpriseApiBaseUrl(github.data?.apiBaseUrl);
  const save = useSaveReviewSettings();
  const [model, setModel] = useState("");
  const [effort, setEffort] = useState<ReviewEffort>("high");
  const effortId = useId();
  const { markEdited, refill } = useFormRefill(
    settings.data,
    (value) => {
      setModel(value.model);
      setEffort(value.effort);
    },
    fingerprint,
  );

  const loaded = settings.data;
  const changed = loaded !== undefined && (model !== loaded.model || effort !== loaded.effort);

  const submit = (event?: FormEvent) => {
    event?.preventDefault();
    if (!changed || save.isPending) return;
    save.mutate({ model: model === "" ? defaultAiModels.codex : model, effort }, { onSuccess: refill });
  };

  return (
    <SettingsCard
      icon={FileSearch}
      label="Code review"
      badge={<Badge variant="secondary">Codex CLI</Badge>}
      heading="Codex review settings"
      description="Pull request code reviews always run through the locally installed Codex CLI in a checked-out worktree. These settings are separate from the provider used for summaries and chat."
    >
      {enterprise ? <NoticePanel>{enterpriseReviewsText}</NoticePanel> : null}
      {settings.isLoading ? (
        <CardLoading label="Loading code review settings" bars={2} />
      ) : settings.isError ? (
        <LoadFailure
          message={failureSentence(settings.error, loadFailedText)}
          refetching={settings.isFetching}
          onRetry={() => void settings.refetch()}
        />
      ) : (
        <form className="flex flex-col gap-4" onSubmit={submit} noValidate>
          <div className="grid max-w-xl grid-cols-2 gap-4">
            <TextField
              label="Model"
              value={model}
              placeholder={defaultAiModels.codex}
              onValueChange={(value) => {
                markEdited();
                setModel(value);
              }}
              help={`A Codex model your ChatGPT plan supports. Leave blank for ${defaultAiModels.codex}.`}
            />
            <div className="flex flex-col gap-1.5">
              <label htmlFor={effortId} className="text-sm font-medium">
                Reasoning effort
              </label>
              <div className="relative">
                <select
                  id={effortId}
                  value={effort}
                  onChange={(event) => {
                    markEdited();
                    setEffort(event.target.value as ReviewEffort);
                  }}
                  className={mergeClassNames(
                    // Drawn like the kit's fields, not as the toolkit's own widget.
                    "h-8 w-full appearance-none rounded-2xl border border-transparent bg-input/50 pr-8 pl-2.5 text-sm outline-none",
                    "focus-visible:border-ring focus-visible:ring-[3px] focus-visible:ring-ring",
                  )}
                >
                  {efforts.map((value) => (
                    <option key={value} value={value}>
                      {value}
                    </option>
                  ))}
                </select>
                <ChevronDown
                  className="pointer-events-none absolute top-1/2 right-2.5 size-3.5 -translate-y-1/2 text-muted-foreground"
                  aria-hidden="true"
                />
              </div>
            </div>
          </div>
          {save.isError ? (
            <ErrorBox message={failureSentence(save.error, saveFailedText)}>
              <RetryButton onClick={() => submit()} />
            </ErrorBox>
          ) : null}
          {save.isSuccess ? <SuccessLine>Code review settings saved.</SuccessLine> : null}
          <div className="flex justify-end">
            <Button type="submit" disabled={!changed || save.isPending}>
              {save.isPending ? <Spinner /> : <Check aria-hidden="true" />}
              Save changes
            </Button>
          </div>
        </form>
      )}
    </SettingsCard>
  );
}
