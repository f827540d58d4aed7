import { describe, expect, it } from "vitest";
import { compareIsoTimes, parseIsoTime } from "./time";

describe("parseIsoTime", () => {
  it.each([
    ["2024-05-01T10:00:00Z", Date.UTC(2024, 4, 1, 10)],
    ["2024-05-01T10:00:00.123Z", Date.UTC(2024, 4, 1, 10, 0, 0, 123)],
    ["2024-05-01T12:00:00+02:00", Date.UTC(2024, 4, 1, 10)],
    ["2024-05-01T05:30:00-0430", Date.UTC(2024, 4, 1, 10)],
    ["2024-05-01 10:00:00", Date.UTC(2024, 4, 1, 10)],
    ["2024-05-01", Date.UTC(2024, 4, 1)],
    ["2024-02-29T00:00:00Z", Date.UTC(2024, 1, 29)],
    ["2024-05-01T10:00:00.123456789Z", Date.UTC(2024, 4, 1, 10, 0, 0, 123)],
  ])("reads %s", (text, expected) => {
    expect(parseIsoTime(text)).toBe(expected);
  });

  it.each([
    "",
    "yesterday",
    "2023-02-29T00:00:00Z",
    "2024-13-01T00:00:00Z",
    "2024-05-01T24:00:00Z",
    "2024-05-01T10:60:00Z",
    "2024-05-01T10:00:00+25:00",
    "May 1, 2024",
    "2024-5-1",
    "1714557600000",
  ])("refuses %j", (text) => {
    expect(parseIsoTime(text)).toBeUndefined();
  });
});

describe("compareIsoTimes", () => {
  it("orders by instant across written forms, invalid first", () => {
    const times = ["2024-05-01T10:00:01Z", "garbage", "2024-05-01 10:00:00", "2024-05-01T10:00:00.500Z", null];
    const sorted = [...times].sort(compareIsoTimes);
    expect(sorted.slice(2)).toEqual(["2024-05-01 10:00:00", "2024-05-01T10:00:00.500Z", "2024-05-01T10:00:01Z"]);
    expect(compareIsoTimes("2024-05-01T10:00:00Z", "2024-05-01T10:00:00.000Z")).toBe(0);
  });
});

describe("parseIsoTime fast and general readings", () => {
  // A leading blank sends a text through the general reader (which trims), so
  // both readings of every text must agree.
  const shapes = [
    "2024-05-01T10:00:00Z",
    "2024-05-01T10:00:00.123Z",
    "2024-05-01 10:00:00",
    "2024-02-29T23:59:59.999Z",
    "2023-02-29T10:00:00Z",
    "2024-04-31 10:00:00",
    "2024-00-10T10:00:00Z",
    "2024-05-01T24:00:00Z",
    "2024-05-01T10:60:00.000Z",
    "2024-05-01T10:00:60Z",
    "2024-05-01X10:00:00Z",
    "2024-05-01T10:00:00.12Z",
    "2024-05-01T10:00:00,123Z",
    "2024-05-01T10:00:0aZ",
    "2024/05/01T10:00:00Z",
    "0099-05-01T10:00:00Z",
    "2024-05-01T10:00:00z",
  ];
  it.each(shapes)("%s", (text) => {
    expect(parseIsoTime(text)).toBe(parseIsoTime(` ${text}`));
  });

  it("agrees on every character swapped into a canonical text", () => {
    const bases = ["2024-05-01T10:00:00Z", "2024-05-01T10:00:00.123Z", "2024-05-01 10:00:00"];
    for (const base of bases) {
      for (let i = 0; i < base.length; i += 1) {
        for (const character of ["0", "9", "-", ":", "T", " ", "Z", ".", "x"]) {
          const text = base.slice(0, i) + character + base.slice(i + 1);
          expect(parseIsoTime(text), text).toBe(parseIsoTime(` ${text}`));
        }
      }
    }
  });
});

describe("parseIsoTime across the calendar", () => {
  it("reads every day of several centuries as Date.UTC does", () => {
    for (const year of [100, 1600, 1899, 1900, 1970, 1999, 2000, 2024, 2100, 2400, 9999]) {
      for (let month = 1; month <= 12; month += 1) {
        for (const day of [1, 15, 28, 29, 30, 31]) {
          const text = `${String(year).padStart(4, "0")}-${String(month).padStart(2, "0")}-${String(day).padStart(2, "0")}T23:59:58.250Z`;
          const expected = parseIsoTime(` ${text}`);
          expect(parseIsoTime(text), text).toBe(expected);
          if (expected !== undefined) expect(expected).toBe(Date.UTC(year, month - 1, day, 23, 59, 58, 250));
        }
      }
    }
  });
});
