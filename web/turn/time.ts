// One strict ISO-8601 reader for every time the program compares. Engines parse
// loose date texts differently (V8 in tests, JavaScriptCore in the app), so
// nothing here relies on Date.parse.

const isoPattern =
  /^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d{1,9}))?)?(Z|z|[+-]\d{2}:?\d{2})?)?$/;

function daysInMonth(year: number, month: number): number {
  if (month === 2) return (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0 ? 29 : 28;
  return month === 4 || month === 6 || month === 9 || month === 11 ? 30 : 31;
}

const notCanonical = Symbol("not canonical");
const zero = 48;

/** The number written by `count` digits at `start`, or -1 when one is not a digit. */
function digitsAt(text: string, start: number, count: number): number {
  let value = 0;
  for (let i = start; i < start + count; i += 1) {
    const digit = text.charCodeAt(i) - zero;
    if (digit < 0 || digit > 9) return -1;
    value = value * 10 + digit;
  }
  return value;
}

/**
 * The forms the program meets nearly always ("…T10:00:00Z" from GitHub,
 * "…T10:00:00.000Z" from toISOString, "… 10:00:00" from SQLite), read without
 * a regular expression: the turn model compares thousands of times per read.
 * Gives the same result as the general reader below, or `notCanonical`.
 */
function readCanonicalTime(text: string): number | undefined | typeof notCanonical {
  const length = text.length;
  const zoned = text.charCodeAt(length - 1) === 90; // "Z"
  if (!(length === 20 && zoned) && !(length === 24 && zoned) && length !== 19) return notCanonical;
  const t = text.charCodeAt(10);
  if (text.charCodeAt(4) !== 45 || text.charCodeAt(7) !== 45 || (t !== 84 && t !== 32)) return notCanonical;
  if (text.charCodeAt(13) !== 58 || text.charCodeAt(16) !== 58) return notCanonical;
  if (length === 24 && text.charCodeAt(19) !== 46) return notCanonical;
  const year = digitsAt(text, 0, 4);
  const month = digitsAt(text, 5, 2);
  const day = digitsAt(text, 8, 2);
  const hour = digitsAt(text, 11, 2);
  const minute = digitsAt(text, 14, 2);
  const second = digitsAt(text, 17, 2);
  const millis = length === 24 ? digitsAt(text, 20, 3) : 0;
  if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0 || millis < 0) return notCanonical;
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return undefined;
  if (hour > 23 || minute > 59 || second > 59) return undefined;
  const dayNumber = year >= 100 ? daysFromCivil(year, month, day) : Date.UTC(year, month - 1, day) / 86_400_000;
  return ((dayNumber * 24 + hour) * 60 + minute) * 60_000 + second * 1000 + millis;
}

/** Days since 1970-01-01 of a proleptic Gregorian date (Date.UTC without its call cost). */
function daysFromCivil(year: number, month: number, day: number): number {
  const y = month <= 2 ? year - 1 : year;
  const era = Math.floor(y / 400);
  const yearOfEra = y - era * 400;
  const dayOfYear = Math.floor((153 * (month + (month > 2 ? -3 : 9)) + 2) / 5) + day - 1;
  const dayOfEra = yearOfEra * 365 + Math.floor(yearOfEra / 4) - Math.floor(yearOfEra / 100) + dayOfYear;
  return era * 146_097 + dayOfEra - 719_468;
}

/**
 * Milliseconds since the epoch, or undefined for anything that is not a valid
 * time. Accepts "YYYY-MM-DD", "YYYY-MM-DDTHH:MM[:SS[.fff]]" with "Z", an offset
 * or no zone (UTC, as SQLite's current-time text "YYYY-MM-DD HH:MM:SS" is).
 */
export function parseIsoTime(text: string | null | undefined): number | undefined {
  if (typeof text !== "string") return undefined;
  const fast = readCanonicalTime(text);
  if (fast !== notCanonical) return fast;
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

/** The canonical text the program writes: toISOString of the instant. */
export function toIsoTime(ms: number): string {
  return new Date(ms).toISOString();
}

/** The one clock type of the data layer: milliseconds since the epoch. */
export type Clock = () => number;

export const systemClock: Clock = () => Date.now();
