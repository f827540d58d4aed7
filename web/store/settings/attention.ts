// The attention thresholds: after how many hours a waiting pull request is
// elevated, and after how many it is overdue.

import { defaultAttentionThresholds, type AttentionThresholds } from "../../turn";
import { isRecord, parseJson } from "../../edge/values";
import type { Database } from "../database";
import type { SettingsEnvironment } from "./environment";
import { getSetting, putSetting } from "./store";

const attentionThresholdsKey = "attention_thresholds";

export interface AttentionSettingsOperations {
  getDesktopAttentionSettings(): Promise<AttentionThresholds>;
  saveDesktopAttentionSettings(value: AttentionThresholds): Promise<AttentionThresholds>;
}

function wholeHoursOr(value: unknown, fallback: number): number {
  // Math.round takes halves upward, as the thresholds want.
  return typeof value === "number" && Number.isFinite(value) && value >= 1 ? Math.round(value) : fallback;
}

/** Whole hours of at least 1, defaults for anything else, overdue never before elevated. */
function normalizeAttentionThresholds(value: unknown): AttentionThresholds {
  const record = isRecord(value) ? value : {};
  const elevatedAfterHours = wholeHoursOr(record.elevatedAfterHours, defaultAttentionThresholds.elevatedAfterHours);
  const overdueAfterHours = Math.max(
    wholeHoursOr(record.overdueAfterHours, defaultAttentionThresholds.overdueAfterHours),
    elevatedAfterHours,
  );
  return { elevatedAfterHours, overdueAfterHours };
}

/** The stored thresholds, normalized; the defaults when none are stored or they no longer read. */
export async function readAttentionThresholds(database: Database): Promise<AttentionThresholds> {
  const stored = await getSetting(database, attentionThresholdsKey);
  if (stored === undefined) return { ...defaultAttentionThresholds };
  return normalizeAttentionThresholds(parseJson(stored));
}

export function createAttentionSettingsOperations(environment: SettingsEnvironment): AttentionSettingsOperations {
  return {
    async getDesktopAttentionSettings() {
      return readAttentionThresholds(await environment.database());
    },

    async saveDesktopAttentionSettings(value) {
      const database = await environment.database();
      const normalized = normalizeAttentionThresholds(value);
      await putSetting(database, attentionThresholdsKey, normalized, new Date(environment.now()));
      return normalized;
    },
  };
}
