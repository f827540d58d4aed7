import { useQuery } from "@tanstack/react-query";
import { useNavigate } from "@tanstack/react-router";
import { RefreshCcw, RotateCcw } from "lucide-react";
import { useState } from "react";
import {
  backgroundProgressLabel,
  hardRegenerateDashboard,
  useBackgroundAiProgress,
} from "../../client-state/use-background-ai-progress";
import { isAiActive } from "../../ai/settings";
import { useBoardItems } from "../../hooks/use-board-items";
import { Button } from "../kit";
import { ErrorBox, SettingsCard, Spinner } from "./settings-parts";
import { failureSentence } from "../../edge/errors";
import { aiSettingsQuery } from "../../hooks/queries";
import { pausedSentence, SentenceWithCode } from "../dashboard/dashboard-header";

const regenerateFailedText = "Could not start the dashboard generation.";

export function DashboardGenerationCard() {
  const navigate = useNavigate();
  const settings = useQuery(aiSettingsQuery());
  const board = useBoardItems();
  const progress = useBackgroundAiProgress();
  const [error, setError] = useState<string>();

  const generating = progress.kind === "dashboard" || progress.kind === "brief";
  const disabled =
    !isAiActive(settings.data) || settings.isLoading || board.isLoading || (board.items?.length ?? 0) === 0;

  const regenerate = async () => {
    setError(undefined);
    try {
      await hardRegenerateDashboard();
    } catch (thrown) {
      setError(failureSentence(thrown, regenerateFailedText));
      return;
    }
    await navigate({ to: "/" });
  };

  return (
    <SettingsCard
      icon={RotateCcw}
      label="Dashboard generation"
      heading="Hard regenerate dashboard"
      action={
        generating ? (
          <span role="status" className="flex items-center gap-2 text-sm text-muted-foreground">
            <Spinner className="size-4" />
            {backgroundProgressLabel(progress)}
          </span>
        ) : (
          <Button type="button" variant="outline" disabled={disabled} onClick={() => void regenerate()}>
            <RefreshCcw aria-hidden="true" />
            Hard regenerate dashboard
          </Button>
        )
      }
    >
      {error !== undefined ? <ErrorBox message={error} /> : null}
      {/* The same sentence the dashboard shows for the paused updates. */}
      {progress.kind === "error" ? (
        <ErrorBox message={<SentenceWithCode text={pausedSentence(true, progress) ?? ""} />} />
      ) : null}
    </SettingsCard>
  );
}
