import { queryOptions } from "@tanstack/react-query";
import {
  getDesktopGithubSettingsStatus,
  getDesktopOnboardingState,
  getDesktopStoreNotice,
} from "../data-layer/wrappers";
import { queryKeys } from "./query-keys";

export const onboardingStateQuery = () =>
  queryOptions({ queryKey: queryKeys.onboardingState(), queryFn: () => getDesktopOnboardingState() });

export const githubSettingsQuery = () =>
  queryOptions({ queryKey: queryKeys.githubSettings(), queryFn: () => getDesktopGithubSettingsStatus() });

// Read once per page: what the open did is settled before anything else reads the store.
export const storeNoticeQuery = () =>
  queryOptions({
    queryKey: queryKeys.storeNotice(),
    queryFn: async () => (await getDesktopStoreNotice()) ?? null,
    staleTime: Infinity,
  });
