import type { CodeReviewRunner } from "./use-code-review-runner";

/** Reviews open pull requests in the background; does nothing until code reviews exist. */
export function useAutomaticCodeReview(_runner: CodeReviewRunner): void {}
