// One pull request in full, shared by the route page and the dashboard's dialog.
import { Link } from "@tanstack/react-router";
import { ArrowLeft } from "lucide-react";
import { lazy, Suspense, useMemo, useRef, useState } from "react";
import { isAiActive } from "../../ai/settings";
import { boardScope, useBoardFilter } from "../../client-state/board-filter";
import { buildBoardItem, type BoardItem } from "../../turn/board-item";
import { useExperimentalFeatures } from "../../client-state/experimental-features";
import { defaultAttentionThresholds } from "../../turn/inbox";
import { BriefArea } from "./brief-area";
import {
  DetailHeader,
  DetailMessagePanel,
  DetailSidePanel,
  DetailSkeleton,
  DetailTabs,
  type DetailTab,
} from "./detail-parts";
import { loadMarkdownRenderer } from "../markdown";
import { failureSentence } from "../../edge/errors";
import { NotesEditor } from "./notes-editor";
import { Button, buttonVariants } from "../kit";
import {
  useAiSettingsQuery,
  useAttentionSettingsQuery,
  usePullRequestNotesQuery,
  usePullRequestQuery,
  useSaveNotesMutation,
} from "./pull-request-queries";

// The code-review panel (diff, highlighter pool, findings) loads when its tab is first opened.
const CodeReviewSection = lazy(() =>
  import("./code-review/code-review-section").then((module) => ({ default: module.CodeReviewSection })),
);

// The brief, the notes and the reviews are Markdown: fetch its renderer with this view.
void loadMarkdownRenderer().catch(() => undefined);

export interface PullRequestDetailViewProps {
  pullRequestId: string;
  initialItem?: BoardItem;
  onClose?: () => void;
}

/** The way back from a pull request that cannot be shown: Retry alone may never help. */
function BackToDashboard({ onClose }: { onClose?: () => void }) {
  if (onClose)
    return (
      <Button variant="outline" size="sm" onClick={onClose}>
        <ArrowLeft aria-hidden="true" />
        Back to dashboard
      </Button>
    );
  return (
    <Link to="/" className={buttonVariants({ variant: "outline", size: "sm" })}>
      <ArrowLeft aria-hidden="true" />
      Back to dashboard
    </Link>
  );
}

export function PullRequestDetailView({ pullRequestId, initialItem, onClose }: PullRequestDetailViewProps) {
  const filter = useBoardFilter();
  const scope = useMemo(() => boardScope(filter), [filter]);
  const { codeReviewDetail } = useExperimentalFeatures();
  const pullRequest = usePullRequestQuery(pullRequestId, filter);
  const thresholds = useAttentionSettingsQuery();
  const aiSettings = useAiSettingsQuery();
  const notes = usePullRequestNotesQuery(pullRequestId, filter);
  const saveNotes = useSaveNotesMutation(pullRequestId, filter, scope);
  const [tab, setTab] = useState<DetailTab>("overview");
  const lastError = useRef<unknown>(undefined);

  const loaded = pullRequest.data;
  const thresholdData = thresholds.data ?? defaultAttentionThresholds;
  const item = useMemo(() => {
    if (initialItem) return initialItem;
    if (!loaded) return undefined;
    const actors = new Map(loaded.actors.map((actor) => [actor.id, actor]));
    return buildBoardItem(loaded.item, actors, loaded.viewer.id, thresholdData);
  }, [initialItem, loaded, thresholdData]);

  // A fetch after a failure starts over as pending; the failure stays on screen while it retries.
  if (pullRequest.error) lastError.current = pullRequest.error;
  const failedBefore = pullRequest.errorUpdateCount > 0 && !loaded;
  if (pullRequest.isLoading && !failedBefore) return <DetailSkeleton />;
  if (pullRequest.isError || failedBefore || !item) {
    return (
      <DetailMessagePanel
        title="Could not load pull request"
        text={failureSentence(lastError.current, "The local desktop cache did not return this reviewer pull request.")}
        retryLabel={pullRequest.isFetching ? "Retrying" : "Retry"}
        retryDisabled={pullRequest.isFetching}
        onRetry={() => void pullRequest.refetch()}
        action={<BackToDashboard onClose={onClose} />}
      />
    );
  }

  const activeTab = codeReviewDetail ? tab : "overview";
  const newEventCount = item.activityEvents.filter((event) => event.isNew).length;
  return (
    <div className="flex flex-col">
      <DetailHeader item={item} onClose={onClose} />
      <DetailTabs active={activeTab} codeReviewEnabled={codeReviewDetail} onChange={setTab} />
      {activeTab === "code-review" ? (
        <div id="code-review-panel" role="tabpanel" aria-labelledby="code-review-tab" className="px-[30px] py-6">
          <Suspense fallback={<p className="text-sm text-muted-foreground">Loading code review…</p>}>
            <CodeReviewSection pullRequestId={pullRequestId} scope={scope} scopeKey={filter} />
          </Suspense>
        </div>
      ) : (
        <div
          id="overview-panel"
          role="tabpanel"
          aria-labelledby="overview-tab"
          className="grid gap-6 px-[30px] py-6 xl:grid-cols-[62fr_38fr]"
        >
          <div className="flex min-w-0 flex-col gap-4">
            <BriefArea
              item={item}
              aiActive={isAiActive(aiSettings.data)}
              aiLoading={aiSettings.isLoading}
              scope={scope}
              filter={filter}
            />
            <NotesEditor value={notes.data?.notes ?? ""} onSave={(text) => saveNotes.mutateAsync(text)} />
          </div>
          <DetailSidePanel item={item} newEventCount={newEventCount} />
        </div>
      )}
    </div>
  );
}
