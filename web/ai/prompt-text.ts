// Cutting prompt texts to their budgets. Every length here counts UTF-16 code
// units, as the prompts' limits do; a cut never splits a surrogate pair (which
// would send a lone surrogate, invalid in the JSON a provider receives).

function isHighSurrogate(code: number): boolean {
  return code >= 0xd800 && code <= 0xdbff;
}

function isLowSurrogate(code: number): boolean {
  return code >= 0xdc00 && code <= 0xdfff;
}

/** The cut position for `limit` units: `limit`, or one less when that would split a pair. */
export function safeCutIndex(text: string, limit: number): number {
  const end = Math.max(0, Math.min(Math.trunc(limit), text.length));
  if (
    end > 0 &&
    end < text.length &&
    isHighSurrogate(text.charCodeAt(end - 1)) &&
    isLowSurrogate(text.charCodeAt(end))
  ) {
    return end - 1;
  }
  return end;
}

/** The first `limit` code units of the text, one fewer when the cut would split a surrogate pair. */
export function cutToCodeUnits(text: string, limit: number): string {
  return text.slice(0, safeCutIndex(text, limit));
}
