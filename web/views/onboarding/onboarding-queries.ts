import { useMutation, useQueryClient } from "@tanstack/react-query";
import { dataLayer } from "../../data-layer/wrappers";
import { queryKeys } from "../../hooks/query-keys";
import type { OnboardingState } from "../../store/settings";

/** Saves the onboarding state; it counts as done once the cached state has been read again. */
export function useSaveOnboardingState() {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: (state: OnboardingState) => dataLayer.saveDesktopOnboardingState(state),
    onSuccess: () => queryClient.invalidateQueries({ queryKey: queryKeys.onboardingState() }),
  });
}
