// The error red of the light palette, as small text on the tints the views put
// under it (the error boxes and the destructive badge), reaches 4.5:1.
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";

const theme = readFileSync(new URL("../theme.css", import.meta.url), "utf8");

function lightToken(name: string): [number, number, number] {
  const root = theme.slice(theme.indexOf(":root"), theme.indexOf("}", theme.indexOf(":root")));
  const match = new RegExp(`--${name}:\\s*oklch\\(([\\d.]+)%\\s+([\\d.]+)\\s+([\\d.]+)\\)`).exec(root);
  if (!match) throw new Error(`no --${name} in the light palette`);
  return [Number(match[1]) / 100, Number(match[2]), Number(match[3])];
}

/** OKLCH to gamma-encoded sRGB in 0..1. */
function srgb([l, c, h]: [number, number, number]): [number, number, number] {
  const a = c * Math.cos((h * Math.PI) / 180);
  const b = c * Math.sin((h * Math.PI) / 180);
  const l1 = (l + 0.3963377774 * a + 0.2158037573 * b) ** 3;
  const m1 = (l - 0.1055613458 * a - 0.0638541728 * b) ** 3;
  const s1 = (l - 0.0894841775 * a - 1.291485548 * b) ** 3;
  const linear = [
    4.0767416621 * l1 - 3.3077115913 * m1 + 0.2309699292 * s1,
    -1.2684380046 * l1 + 2.6097574011 * m1 - 0.3413193965 * s1,
    -0.0041960863 * l1 - 0.7034186147 * m1 + 1.707614701 * s1,
  ];
  return linear.map((v) => {
    const x = Math.min(1, Math.max(0, v));
    return x <= 0.0031308 ? 12.92 * x : 1.055 * x ** (1 / 2.4) - 0.055;
  }) as [number, number, number];
}

const luminance = (rgb: number[]) => {
  const [r, g, b] = rgb.map((c) => (c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4));
  return 0.2126 * r! + 0.7152 * g! + 0.0722 * b!;
};
const contrast = (x: number[], y: number[]) => {
  const [hi, lo] = [luminance(x), luminance(y)].sort((p, q) => q - p);
  return (hi! + 0.05) / (lo! + 0.05);
};

describe("the light palette's destructive colour", () => {
  it.each([
    ["white", 0],
    ["the error box's 5 % tint", 0.05],
    ["the destructive badge's 10 % tint", 0.1],
    ["the turn card's error box, 10 %", 0.1],
  ])("as text on %s reaches 4.5:1", (_where, alpha) => {
    const red = srgb(lightToken("destructive"));
    const tint = red.map((c) => c * alpha + 1 * (1 - alpha));
    expect(contrast(red, tint)).toBeGreaterThanOrEqual(4.5);
  });
});
