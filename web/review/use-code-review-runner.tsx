// The page's code-review runner and the provider that hands the same runner to
// every view. Until code reviews exist the runner runs nothing.
import { createContext, useContext, type ReactNode } from "react";

export interface CodeReviewRunner {
  readonly available: boolean;
}

const idleRunner: CodeReviewRunner = { available: false };

const RunnerContext = createContext<CodeReviewRunner>(idleRunner);

export function useCodeReviewRunner(): CodeReviewRunner {
  return idleRunner;
}

export function CodeReviewRunnerProvider({ runner, children }: { runner: CodeReviewRunner; children: ReactNode }) {
  return <RunnerContext.Provider value={runner}>{children}</RunnerContext.Provider>;
}

export function useSharedCodeReviewRunner(): CodeReviewRunner {
  return useContext(RunnerContext);
}
