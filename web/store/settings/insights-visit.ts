// The insights visit: when the reviewer last opened the insights, as an
// earlier page load saw it.

import type { Database } from "../database";
import { isRecord } from "../../edge/values";
import type { SettingsEnvironment } from "./environment";
import { getSetting, putSetting } from "./store";

export const insightsVisitKey = "insights-visit";

export interface InsightsVisit {
  readonly previousVisitAt?: string;
}

export interface InsightsVisitOperations {
  visitDesktopInsights(): Promise<InsightsVisit>;
}

async function readPreviousVisit(database: Database): Promise<InsightsVisit> {
  const stored = await getSetting(database, insightsVisitKey);
  if (stored === undefined) return {};
  const parsed: unknown = JSON.parse(stored);
  const value = isRecord(parsed) ? parsed.value : undefined;
  return typeof value === "string" && value !== "" ? { previousVisitAt: value } : {};
}

export function createInsightsVisitOperations(environment: SettingsEnvironment): InsightsVisitOperations {
  // The answer of this page's first visit.
  let memory: Promise<InsightsVisit> | undefined;
  return {
    /**
     * Answers the last visit of an earlier page load: the page's first call reads
     * it (concurrent first calls share that read, so none sees another's write),
     * and every call records the current time.
     */
    async visitDesktopInsights() {
      const database = await environment.database();
      if (!memory) {
        const reading = readPreviousVisit(database);
        memory = reading;
        // A failed read is not remembered: the next visit reads again.
        reading.catch(() => {
          if (memory === reading) memory = undefined;
        });
      }
      const previous = await memory;
      const now = new Date(environment.now());
      await putSetting(database, insightsVisitKey, { value: now.toISOString() }, now);
      return { ...previous };
    },
  };
}
