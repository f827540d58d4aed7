// Every query key of the page comes from here, so no key is written twice.
// Keys that depend on the board filter end with the filter text.
export const queryKeys = {
  storeNotice: () => ["store-notice"] as const,
  onboardingState: () => ["onboarding-state"] as const,
  githubSettings: () => ["github-settings"] as const,
  syncStatus: () => ["sync-status"] as const,
  reviewerInboxFamily: () => ["reviewer-inbox"] as const,
  reviewerInbox: (filter: string) => ["reviewer-inbox", filter] as const,
  pullRequestFamily: () => ["pull-request"] as const,
  boardState: () => ["board-state"] as const,
  pullRequest: (pullRequestId: string, filter: string) => ["pull-request", pullRequestId, filter] as const,
  pullRequestNotes: (pullRequestId: string, filter: string) => ["pull-request-notes", pullRequestId, filter] as const,
  aiPrBriefFamily: () => ["ai-pr-brief"] as const,
  aiPrBrief: (pullRequestId: string, filter: string) => ["ai-pr-brief", pullRequestId, filter] as const,
  aiReviewsFamily: () => ["ai-reviews"] as const,
  aiReviewsInScope: (pullRequestId: string, filter: string) => ["ai-reviews", pullRequestId, filter] as const,
  pullRequestDiffFamily: () => ["pull-request-diff"] as const,
  pullRequestDiff: (pullRequestId: string, filter: string) => ["pull-request-diff", pullRequestId, filter] as const,
  attentionSettings: () => ["attention-settings"] as const,
  autostartEnabled: () => ["autostart-enabled"] as const,
  aiSettings: () => ["ai-settings"] as const,
  reviewSettings: () => ["review-settings"] as const,
  mirrorStatus: () => ["mirror-status"] as const,
  aiTurnVerdictsFamily: () => ["ai-turn-verdicts"] as const,
  aiTurnVerdicts: (dashboardInputJson: string) => ["ai-turn-verdicts", dashboardInputJson] as const,
  aiReviews: (pullRequestId: string) => ["ai-reviews", pullRequestId] as const,
  insightsVisit: () => ["insights-visit"] as const,
  aiDashboardFamily: () => ["ai-dashboard"] as const,
  aiDashboard: (dashboardInputJson: string) => ["ai-dashboard", dashboardInputJson] as const,
  /** Every brief of one pull request, whatever the filter it was read under. */
  aiPrBriefsOf: (pullRequestId: string) => ["ai-pr-brief", pullRequestId] as const,
  chatThread: (boardFingerprint: string) => ["chat-thread", boardFingerprint] as const,
};

export const syncMutationKey = ["github-sync"] as const;
