// GitHub's label colour on the pill, with a text colour that stays readable on it.
export function labelTextColor(hex: string): string {
  const [r, g, b] = [0, 2, 4].map((at) => parseInt(hex.slice(at, at + 2), 16)) as [number, number, number];
  return (0.299 * r + 0.587 * g + 0.114 * b) / 255 > 0.58 ? "#24292f" : "#ffffff";
}

/** Inline colours for a six-digit colour, or nothing for the muted pill. */
export function labelPillColors(color: string | undefined) {
  const digits = color?.replace(/^#/, "");
  if (!digits || !/^[0-9a-f]{6}$/i.test(digits)) return undefined;
  return { backgroundColor: `#${digits}`, borderColor: `#${digits}`, color: labelTextColor(digits) };
}
