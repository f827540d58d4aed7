/** Refreshes the AI results after each sync; does nothing until the AI layer exists. */
export function useBackgroundAiGeneration(): void {}
