import { FlaskConical } from "lucide-react";
import { setExperimentalFeature, useExperimentalFeatures } from "../../client-state/experimental-features";
import { PreviewSwitchRow, SettingsCard } from "./settings-parts";

export function PreviewSurfacesCard() {
  const features = useExperimentalFeatures();
  return (
    <SettingsCard
      icon={FlaskConical}
      label="Experimental"
      heading="Preview surfaces"
      description="These surfaces are off by default while their workflows settle. Turn on only the pieces you want to try locally."
    >
      <div className="overflow-hidden rounded-lg border [&>*+*]:border-t">
        <PreviewSwitchRow
          title="Pull request detail"
          description="Allow dashboard cards and direct pull request links to open the local detail surface."
          checked={features.pullRequestDetail}
          onChange={(next) => setExperimentalFeature("pullRequestDetail", next)}
        />
        <PreviewSwitchRow
          title="Code review and diff"
          description="Show the Codex review controls, saved findings, and local diff inside pull request details."
          checked={features.codeReviewDetail}
          disabled={!features.pullRequestDetail}
          inset
          onChange={(next) => setExperimentalFeature("codeReviewDetail", next)}
        />
        <PreviewSwitchRow
          title="Review cards in background"
          description="Run a code review after every code change for every open pull request on the board. This can consume a lot of tokens."
          checked={features.automaticCodeReview}
          disabled={!features.codeReviewDetail}
          inset
          nested
          onChange={(next) => setExperimentalFeature("automaticCodeReview", next)}
        />
        <PreviewSwitchRow
          title="Board chat"
          description="Show the floating chat launcher on the dashboard when AI mode is also enabled."
          checked={features.boardChat}
          onChange={(next) => setExperimentalFeature("boardChat", next)}
        />
      </div>
    </SettingsCard>
  );
}
