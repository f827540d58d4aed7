export * from "./types";
export { briefNewEvents, briefThreads, buildPrBriefInput, type BriefPieces } from "./input";
export { allowedThreadKeys, buildPrBriefPrompt, numberedSnippet, threadLocation } from "./prompt";
export { prBriefPromptVersion, prBriefSchema, prBriefSchemaName } from "./schema";
export { missingOverviewMessage, missingYourMoveMessage, normalizePrBrief } from "./normalize";
