import { useQuery } from "@tanstack/react-query";
import { Check, Clock } from "lucide-react";
import { useEffect, useState, type FormEvent } from "react";
import type { AttentionThresholds } from "../../turn";
import { Button } from "../kit";
import { CardLoading, ErrorBox, LoadFailure, SettingsCard, Spinner, TextField } from "./settings-parts";
import { failureSentence } from "../../edge/errors";
import { attentionSettingsQuery } from "../../hooks/queries";
import { useSaveAttentionSettings } from "./settings-queries";
import { useFormRefill } from "./use-form-refill";

const loadFailedText = "Could not load the attention thresholds.";
const saveFailedText = "Could not save the attention thresholds.";
export const invalidThresholdsText =
  "Use whole hours: elevated must be at least 1, and overdue must be greater than or equal to elevated.";
const savedVisibleMs = 2500;

/** The decimal integer at the start of the text (blanks, a sign, digits); nothing without digits. */
export function leadingInteger(text: string): number | undefined {
  const match = /^\s*([+-]?\d+)/.exec(text);
  return match ? Number.parseInt(match[1]!, 10) : undefined;
}

export function readThresholds(elevated: string, overdue: string): AttentionThresholds | undefined {
  const elevatedAfterHours = leadingInteger(elevated);
  const overdueAfterHours = leadingInteger(overdue);
  if (elevatedAfterHours === undefined || overdueAfterHours === undefined) return undefined;
  if (elevatedAfterHours < 1 || overdueAfterHours < elevatedAfterHours) return undefined;
  return { elevatedAfterHours, overdueAfterHours };
}

const fingerprint = (value: AttentionThresholds) => `${value.elevatedAfterHours}/${value.overdueAfterHours}`;

export function AttentionTimingCard() {
  const thresholds = useQuery(attentionSettingsQuery());
  const save = useSaveAttentionSettings();
  const [elevated, setElevated] = useState("");
  const [overdue, setOverdue] = useState("");
  const [touched, setTouched] = useState(false);
  const [savedShown, setSavedShown] = useState(false);
  const { markEdited, refill } = useFormRefill(
    thresholds.data,
    (value) => {
      setElevated(String(value.elevatedAfterHours));
      setOverdue(String(value.overdueAfterHours));
    },
    fingerprint,
  );

  useEffect(() => {
    if (!savedShown) return;
    const timer = setTimeout(() => setSavedShown(false), savedVisibleMs);
    return () => clearTimeout(timer);
  }, [savedShown]);

  const loaded = thresholds.data;
  const read = readThresholds(elevated, overdue);
  const changed =
    loaded !== undefined &&
    (elevated !== String(loaded.elevatedAfterHours) || overdue !== String(loaded.overdueAfterHours));
  const canSave = read !== undefined && changed && !save.isPending;

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (!canSave) return;
    setSavedShown(false);
    save.mutate(read, {
      onSuccess: (saved) => {
        refill(saved);
        setTouched(false);
        setSavedShown(true);
      },
    });
  };

  const edit = (set: (value: string) => void) => (value: string) => {
    markEdited();
    set(value);
  };

  return (
    <SettingsCard
      icon={Clock}
      label="Attention timing"
      heading="Wait-time thresholds"
      description="How long a pull request may sit on one party's turn before the dashboard flags its wait. A card is tagged “aging” once the wait is elevated, and “stalled” — and moved into the Stalled filter — once it is overdue."
    >
      {thresholds.isLoading ? (
        <CardLoading label="Loading attention thresholds" bars={2} />
      ) : thresholds.isError ? (
        <LoadFailure
          message={failureSentence(thresholds.error, loadFailedText)}
          refetching={thresholds.isFetching}
          onRetry={() => void thresholds.refetch()}
        />
      ) : (
        <form className="flex flex-col gap-3" onSubmit={submit} noValidate>
          <div className="grid max-w-xl grid-cols-2 gap-4">
            <TextField
              label="Elevated after (hours)"
              inputMode="numeric"
              value={elevated}
              onValueChange={edit(setElevated)}
              onBlur={() => setTouched(true)}
              aria-invalid={touched && read === undefined ? true : undefined}
            />
            <TextField
              label="Overdue after (hours)"
              inputMode="numeric"
              value={overdue}
              onValueChange={edit(setOverdue)}
              onBlur={() => setTouched(true)}
              aria-invalid={touched && read === undefined ? true : undefined}
            />
          </div>
          {touched && read === undefined ? <p className="text-sm text-destructive">{invalidThresholdsText}</p> : null}
          {save.isError ? <ErrorBox message={failureSentence(save.error, saveFailedText)} /> : null}
          <div className="flex items-center gap-3">
            <Button type="submit" disabled={!canSave}>
              {save.isPending ? <Spinner /> : <Check aria-hidden="true" />}
              Save changes
            </Button>
            {savedShown ? (
              <span role="status" className="flex items-center gap-1 text-sm">
                <Check className="size-4" aria-hidden="true" />
                Saved
              </span>
            ) : null}
          </div>
        </form>
      )}
    </SettingsCard>
  );
}
