// One query option per data-layer read: the key and the function together, so
// every observer of a read shares its definition. Options that belong to one
// observer (enabled, placeholderData) are added where it observes.
import { queryOptions } from "@tanstack/react-query";
import { dataLayer } from "../data-layer/wrappers";
import { pageHost } from "../edge/shell";
import { boardScope } from "../client-state/board-filter";
import type { DashboardInput } from "../ai/dashboard/types";
import type { BoardScope } from "../turn/types";
import { queryKeys } from "./query-keys";

export const onboardingStateQuery = () =>
  queryOptions({ queryKey: queryKeys.onboardingState(), queryFn: () => dataLayer.getDesktopOnboardingState() });

export const githubSettingsQuery = () =>
  queryOptions({ queryKey: queryKeys.githubSettings(), queryFn: () => dataLayer.getDesktopGithubSettingsStatus() });

// Read once per page: what the open did is settled before anything else reads the store.
export const storeNoticeQuery = () =>
  queryOptions({
    queryKey: queryKeys.storeNotice(),
    queryFn: async () => (await dataLayer.getDesktopStoreNotice()) ?? null,
    staleTime: Infinity,
  });

export const syncStatusQuery = () =>
  queryOptions({ queryKey: queryKeys.syncStatus(), queryFn: () => dataLayer.getDesktopSyncStatus() });

export const reviewerInboxQuery = (filter: string) =>
  queryOptions({
    queryKey: queryKeys.reviewerInbox(filter),
    queryFn: () => dataLayer.getDesktopReviewerInbox(boardScope(filter)),
  });

export const boardStateQuery = () =>
  queryOptions({ queryKey: queryKeys.boardState(), queryFn: () => dataLayer.getDesktopBoardState() });

export const attentionSettingsQuery = () =>
  queryOptions({ queryKey: queryKeys.attentionSettings(), queryFn: () => dataLayer.getDesktopAttentionSettings() });

export const aiSettingsQuery = () =>
  queryOptions({ queryKey: queryKeys.aiSettings(), queryFn: () => dataLayer.getDesktopAiSettings() });

export const reviewSettingsQuery = () =>
  queryOptions({ queryKey: queryKeys.reviewSettings(), queryFn: () => dataLayer.getDesktopReviewSettings() });

export const mirrorStatusQuery = () =>
  queryOptions({ queryKey: queryKeys.mirrorStatus(), queryFn: () => dataLayer.getDesktopMirrorStatus() });

export const autostartEnabledQuery = () =>
  queryOptions({
    queryKey: queryKeys.autostartEnabled(),
    queryFn: async () => (await pageHost.call("autostart:is_enabled")) === true,
    enabled: pageHost.available(),
  });

// Never stale: the visit is recorded once per page load.
export const insightsVisitQuery = () =>
  queryOptions({
    queryKey: queryKeys.insightsVisit(),
    queryFn: () => dataLayer.visitDesktopInsights(),
    staleTime: Number.POSITIVE_INFINITY,
  });

/** Keyed by the input's JSON text, which the caller has already made. */
export const aiTurnVerdictsQuery = (input: DashboardInput | undefined, inputJson: string) =>
  queryOptions({
    queryKey: queryKeys.aiTurnVerdicts(inputJson),
    queryFn: () => dataLayer.getDesktopAiTurnVerdicts(input!),
    enabled: input !== undefined,
  });

export const aiDashboardQuery = (input: DashboardInput, inputJson: string) =>
  queryOptions({
    queryKey: queryKeys.aiDashboard(inputJson),
    queryFn: async () => (await dataLayer.getDesktopAiDashboard(input)) ?? null,
  });

export const pullRequestQuery = (pullRequestId: string, filter: string) =>
  queryOptions({
    queryKey: queryKeys.pullRequest(pullRequestId, filter),
    queryFn: () => dataLayer.getDesktopPullRequest(pullRequestId, boardScope(filter)),
  });

export const pullRequestNotesQuery = (pullRequestId: string, filter: string) =>
  queryOptions({
    queryKey: queryKeys.pullRequestNotes(pullRequestId, filter),
    queryFn: () => dataLayer.getDesktopPullRequestNotes(pullRequestId, boardScope(filter)),
  });

export const aiPrBriefQuery = (pullRequestId: string, filter: string, scope: BoardScope) =>
  queryOptions({
    queryKey: queryKeys.aiPrBrief(pullRequestId, filter),
    queryFn: async () => (await dataLayer.getDesktopAiPrBrief(pullRequestId, scope)) ?? null,
  });

// Reloaded at each opening: a run may have finished while the panel was closed.
export const aiReviewsQuery = (pullRequestId: string, scope: BoardScope, scopeKey: string) =>
  queryOptions({
    queryKey: queryKeys.aiReviewsInScope(pullRequestId, scopeKey),
    queryFn: () => dataLayer.listDesktopAiReviews(pullRequestId, scope),
    refetchOnMount: "always",
  });

export const pullRequestDiffQuery = (pullRequestId: string, scope: BoardScope, scopeKey: string) =>
  queryOptions({
    queryKey: queryKeys.pullRequestDiff(pullRequestId, scopeKey),
    queryFn: () => dataLayer.getDesktopPullRequestDiff(pullRequestId, scope),
  });

// Reloaded at every opening of the chat panel.
export const chatThreadQuery = (boardFingerprint: string) =>
  queryOptions({
    queryKey: queryKeys.chatThread(boardFingerprint),
    queryFn: () => dataLayer.getDesktopChatThread(boardFingerprint),
    refetchOnWindowFocus: false,
    staleTime: 0,
  });
