// "/settings": everything the user can configure, one card each, in one
// scrolling column. Each card loads and saves on its own; leaving the page
// saves nothing.
import { Link } from "@tanstack/react-router";
import { useExperimentalFeatures } from "../../client-state/experimental-features";
import { Button } from "../kit";
import { AiModeCard } from "./ai-mode-card";
import { AttentionTimingCard } from "./attention-timing-card";
import { BackgroundActivityCard } from "./background-activity-card";
import { BackupCard } from "./backup-card";
import { CodeReviewSettingsCard } from "./code-review-settings-card";
import { DashboardGenerationCard } from "./dashboard-generation-card";
import { GithubConnectionCard } from "./github-connection-card";
import { LocalMirrorsCard } from "./local-mirrors-card";
import { PreviewSurfacesCard } from "./preview-surfaces-card";
import { SupportLine } from "./support-line";

export function SettingsPage() {
  const { codeReviewDetail } = useExperimentalFeatures();
  return (
    <section className="flex flex-col gap-5 px-[30px] py-6">
      <header className="flex items-start justify-between gap-4">
        <div className="flex flex-col gap-1">
          <h1 className="text-xl font-semibold">Settings</h1>
          <p className="text-sm text-muted-foreground">Everything is stored locally on this machine.</p>
        </div>
        <div className="flex items-center gap-2">
          <Button asChild variant="ghost">
            <Link to="/onboarding">View onboarding</Link>
          </Button>
          <Button asChild variant="outline">
            <Link to="/">Back to dashboard</Link>
          </Button>
        </div>
      </header>
      <GithubConnectionCard />
      <AttentionTimingCard />
      <BackgroundActivityCard />
      <PreviewSurfacesCard />
      <AiModeCard />
      <DashboardGenerationCard />
      {codeReviewDetail ? <CodeReviewSettingsCard /> : null}
      <LocalMirrorsCard />
      <BackupCard />
      <SupportLine />
    </section>
  );
}
