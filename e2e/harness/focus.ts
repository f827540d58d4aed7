// What a keyboard user sees of the focus in the real window: which element
// has it, whether it is on screen, and how far its ring stands out from what
// is around it. Also the accessibility checker, injected into the page.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import type { Session } from "./webdriver";

export interface FocusState {
  /** "BODY", or a short description: tag, id, accessible label or text. */
  name: string;
  isBody: boolean;
  inViewport: boolean;
  /** Contrast of the focus ring against the background around the control; 0 without a ring. */
  ringContrast: number;
  /** The element matches :focus-visible. */
  focusVisible: boolean;
}

// Runs in the page. Colours are turned into sRGB bytes by a canvas, which
// understands every CSS colour syntax the computed style may answer with.
const focusStateScript = `
const element = document.activeElement;
if (!element || element === document.body) return { name: "BODY", isBody: true, inViewport: false, ringContrast: 0, focusVisible: false };
// The ring fades in: read it as it ends.
for (const animation of element.getAnimations()) animation.finish();
const canvas = document.createElement("canvas");
canvas.width = canvas.height = 1;
const context = canvas.getContext("2d", { willReadFrequently: true });
const rgba = (colour) => {
  context.clearRect(0, 0, 1, 1);
  context.fillStyle = "rgba(0,0,0,0)";
  context.fillStyle = colour;
  context.fillRect(0, 0, 1, 1);
  const [r, g, b, a] = context.getImageData(0, 0, 1, 1).data;
  return a === 0 ? [0, 0, 0, 0] : [r * 255 / a, g * 255 / a, b * 255 / a, a / 255];
};
const over = (top, bottom) => [0, 1, 2].map((i) => top[i] * top[3] + bottom[i] * (1 - top[3])).concat(1);
const luminance = ([r, g, b]) => {
  const linear = (c) => { c /= 255; return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4; };
  return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
};
const contrast = (a, b) => {
  const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p);
  return (x + 0.05) / (y + 0.05);
};
// The page colour around the control: the ancestors' backgrounds, composed from the window down.
const chain = [];
for (let node = element.parentElement; node; node = node.parentElement) chain.push(node);
let around = [255, 255, 255, 1];
for (const node of chain.reverse()) {
  const colour = rgba(getComputedStyle(node).backgroundColor);
  if (colour[3] > 0) around = over(colour, around);
}
// The ring: the widest box-shadow layer without blur, or else the outline.
const style = getComputedStyle(element);
let ring;
let widest = 0;
for (const layer of style.boxShadow === "none" ? [] : style.boxShadow.split(/,(?![^(]*\\))/)) {
  const colour = layer.match(/^\\s*((?:rgba?|oklch|oklab|lab|lch|color|hsla?)\\([^)]*\\)|#[0-9a-f]+|[a-z]+)/i)?.[1];
  const lengths = [...layer.replace(colour ?? "", "").matchAll(/(-?[\\d.]+)px/g)].map((m) => Number(m[1]));
  const spread = lengths[3] ?? 0;
  const blur = lengths[2] ?? 0;
  if (!colour || layer.includes("inset") || blur > 0 || spread <= widest) continue;
  const value = rgba(colour);
  if (value[3] === 0) continue;
  widest = spread;
  ring = value;
}
if (!ring && style.outlineStyle !== "none" && parseFloat(style.outlineWidth) > 0) ring = rgba(style.outlineColor);
const box = element.getBoundingClientRect();
const label = element.getAttribute("aria-label") ?? element.labels?.[0]?.textContent ?? element.textContent ?? "";
return {
  name: [element.tagName, element.id ? "#" + element.id : "", " ", label.trim().slice(0, 60)].join(""),
  isBody: false,
  inViewport: box.width > 0 && box.height > 0 && box.top >= 0 && box.left >= 0 && box.bottom <= innerHeight && box.right <= innerWidth,
  ringContrast: ring ? contrast(over(ring, around), around) : 0,
  focusVisible: element.matches(":focus-visible"),
};`;

export const focusState = (session: Session) => session.execute<FocusState>(focusStateScript);

export const tabKey = "\uE004";
export const enterKey = "\uE007";

/**
 * Presses Tab until the focused element matches `selector`, at most `limit`
 * times; every stop on the way is returned for the caller to judge.
 */
export async function tabTo(session: Session, selector: string, limit = 60): Promise<FocusState[]> {
  const stops: FocusState[] = [];
  for (let press = 0; press < limit; press++) {
    await session.pressKeys(tabKey);
    stops.push(await focusState(session));
    if (await session.execute<boolean>("return !!document.activeElement?.matches(arguments[0]);", [selector]))
      return stops;
  }
  throw new Error(`Tab never reached ${selector}; stops: ${stops.map((stop) => stop.name).join(" | ")}`);
}

const axeSource = () => readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

export interface AxeViolation {
  id: string;
  help: string;
  nodes: string[];
}

/** The checker's WCAG 2 A and AA violations on the page as it is now. */
export async function accessibilityViolations(session: Session): Promise<AxeViolation[]> {
  if (!(await session.execute<boolean>("return typeof window.axe === 'object';")))
    await session.execute(`${axeSource()}\nreturn true;`);
  return session.executeAsync<AxeViolation[]>(
    `const done = arguments[arguments.length - 1];
     axe.run(document, { runOnly: { type: "tag", values: ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "wcag22aa"] } })
       .then((result) => done(result.violations.map((v) => ({ id: v.id, help: v.help, nodes: v.nodes.map((n) => n.target.join(" ") + " :: " + n.failureSummary) }))))
       .catch((error) => done([{ id: "axe-failed", help: String(error), nodes: [] }]));`,
  );
}
