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
