import { queryOptions } from "@tanstack/react-query";
import { dataLayer } from "../data-layer/wrappers";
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
