// The pull request's Codex review beside its diff and GitHub threads.
import type { BoardScope } from "../../../turn/types";

export interface CodeReviewSectionProps {
  pullRequestId: string;
  scope: BoardScope;
  scopeKey: string;
}

export function CodeReviewSection(_props: CodeReviewSectionProps) {
  return (
    <section aria-labelledby="code-review-heading" className="flex flex-col gap-1">
      <p className="text-xs font-medium text-muted-foreground">Code review</p>
      <h2 id="code-review-heading" className="text-lg font-semibold">
        Codex review
      </h2>
    </section>
  );
}
