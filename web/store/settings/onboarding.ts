// The onboarding state: which version of the introduction the reviewer has
// completed or skipped.

import { isRecord } from "../../edge/values";
import { trimmedText, type SettingsEnvironment } from "./environment";
import { getSetting, putSetting } from "./store";

export const onboardingKey = "onboarding";

export interface OnboardingState {
  readonly version: number;
  readonly completedAt?: string;
  readonly introSkippedAt?: string;
}

export interface OnboardingOperations {
  getDesktopOnboardingState(): Promise<OnboardingState>;
  saveDesktopOnboardingState(state: OnboardingState): Promise<OnboardingState>;
}

function positiveIntegerOrOne(value: unknown): number {
  return typeof value === "number" && Number.isInteger(value) && value > 0 ? value : 1;
}

function textOrNothing(value: unknown): string | undefined {
  return typeof value === "string" ? value : undefined;
}

/** Members in their fixed order; absent ones left out. */
function onboardingState(version: number, completedAt?: string, introSkippedAt?: string): OnboardingState {
  return {
    version,
    ...(completedAt === undefined ? {} : { completedAt }),
    ...(introSkippedAt === undefined ? {} : { introSkippedAt }),
  };
}

export function createOnboardingOperations(environment: SettingsEnvironment): OnboardingOperations {
  return {
    async getDesktopOnboardingState() {
      const database = await environment.database();
      const stored = await getSetting(database, onboardingKey);
      if (stored === undefined) return onboardingState(1);
      const parsed: unknown = JSON.parse(stored);
      const document = isRecord(parsed) ? parsed : {};
      return onboardingState(
        positiveIntegerOrOne(document.version),
        textOrNothing(document.completedAt),
        textOrNothing(document.introSkippedAt),
      );
    },

    async saveDesktopOnboardingState(state) {
      const database = await environment.database();
      const normalized = onboardingState(
        positiveIntegerOrOne(state?.version),
        trimmedText(state?.completedAt),
        trimmedText(state?.introSkippedAt),
      );
      await putSetting(database, onboardingKey, normalized, new Date(environment.now()));
      return normalized;
    },
  };
}
