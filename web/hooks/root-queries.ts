import { queryOptions } from "@tanstack/react-query";
import { getDesktopGithubSettingsStatus, getDesktopOnboardingState } from "../data-layer/wrappers";
import { queryKeys } from "./query-keys";

export const onboardingStateQuery = () =>
  queryOptions({ queryKey: queryKeys.onboardingState(), queryFn: () => getDesktopOnboardingState() });

export const githubSettingsQuery = () =>
  queryOptions({ queryKey: queryKeys.githubSettings(), queryFn: () => getDesktopGithubSettingsStatus() });
