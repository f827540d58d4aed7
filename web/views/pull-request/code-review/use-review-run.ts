// The panel's view of the page's review runner: the pull request's run state
// and a start that hands back the finished run.
import { useCodeReviewRunState, useCodeReviewRunner } from "../../../hooks/use-code-review-runner";
import type { BoardScope } from "../../../turn/types";
import type { ReviewRun } from "./review-types";

export function useReviewRun(pullRequestId: string) {
  const runner = useCodeReviewRunner();
  const state = useCodeReviewRunState(pullRequestId);
  return { state, start: (scope: BoardScope): Promise<ReviewRun> => runner.start(pullRequestId, scope) };
}
