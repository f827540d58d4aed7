// One strict ISO-8601 reader for every time the program compares. Engines parse
// loose date texts differently (V8 in tests, JavaScriptCore in the app), so
// nothing here relies on Date.parse.

const isoPattern =
  /^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d{1,9}))?)?(Z|z|[+-]\d{2}:?\d{2})?)?$/;

function daysInMonth(year: number, month: number): number {
  if (month === 2) return (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0 ? 29 : 28;
  return [4, 6, 9, 11].includes(month) ? 30 : 31;
}

/**
 * Milliseconds since the epoch, or undefined for anything that is not a valid
 * time. Accepts "YYYY-MM-DD", "YYYY-MM-DDTHH:MM[:SS[.fff]]" with "Z", an offset
 * or no zone (UTC, as SQLite's current-time text "YYYY-MM-DD HH:MM:SS" is).
 */
export function parseIsoTime(text: string | null | undefined): number | undefined {
  if (typeof text !== "string") return undefined;
  const m = isoPattern.exec(text.trim());
  if (!m) return undefined;
  const year = Number(m[1]);
  const month = Number(m[2]);
  const day = Number(m[3]);
  const hour = m[4] === undefined ? 0 : Number(m[4]);
  const minute = m[5] === undefined ? 0 : Number(m[5]);
  const second = m[6] === undefined ? 0 : Number(m[6]);
  const fraction = m[7] === undefined ? 0 : Number(`0.${m[7]}`);
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return undefined;
  if (hour > 23 || minute > 59 || second > 59) return undefined;
  let offsetMinutes = 0;
  const zone = m[8];
  if (zone && zone !== "Z" && zone !== "z") {
    const sign = zone.startsWith("-") ? -1 : 1;
    const digits = zone.slice(1).replace(":", "");
    const offHours = Number(digits.slice(0, 2));
    const offMinutes = Number(digits.slice(2, 4));
    if (offHours > 23 || offMinutes > 59) return undefined;
    offsetMinutes = sign * (offHours * 60 + offMinutes);
  }
  const utc = Date.UTC(year, month - 1, day, hour, minute, second) + Math.floor(fraction * 1000);
  return utc - offsetMinutes * 60_000;
}

/**
 * Orders two time texts by the instant they name. Invalid or missing times sort
 * before every valid one (and equal to each other), so a bad value never
 * reorders valid ones at random.
 */
export function compareIsoTimes(a: string | null | undefined, b: string | null | undefined): number {
  const ta = parseIsoTime(a);
  const tb = parseIsoTime(b);
  if (ta === undefined) return tb === undefined ? 0 : -1;
  if (tb === undefined) return 1;
  return ta < tb ? -1 : ta > tb ? 1 : 0;
}

/** The later of two times by instant; a valid time wins over an invalid one. */
export function laterIsoTime<T extends string | null | undefined>(a: T, b: T): T {
  return compareIsoTimes(a, b) >= 0 ? a : b;
}

/** The canonical text the program writes: toISOString of the instant. */
export function toIsoTime(ms: number): string {
  return new Date(ms).toISOString();
}
