import type { ReactNode } from "react";
import { RotateCcw } from "lucide-react";
import { mergeClassNames } from "../../edge/class-names";
import { Button } from "../kit";

export function OnboardingFrame({
  title = "First run setup",
  action,
  children,
}: {
  title?: string;
  action?: ReactNode;
  children?: ReactNode;
}) {
  return (
    <div className="flex min-h-full flex-col">
      <div className="flex h-12 shrink-0 items-center justify-between gap-3 border-b px-[30px]">
        <p className="text-sm font-medium">{title}</p>
        {action}
      </div>
      {children}
    </div>
  );
}

export function OnboardingErrorLine({
  message,
  retryDisabled,
  onRetry,
}: {
  message: string;
  retryDisabled: boolean;
  onRetry: () => void;
}) {
  return (
    <div
      role="alert"
      className="flex items-center justify-between gap-3 rounded-lg border border-destructive/30 bg-destructive/5 px-3 py-2 text-sm text-destructive"
    >
      <span className="min-w-0 break-words">{message}</span>
      <Button type="button" variant="outline" size="sm" disabled={retryDisabled} onClick={onRetry}>
        <RotateCcw className={mergeClassNames("size-3.5", retryDisabled && "animate-spin")} aria-hidden="true" />
        Retry
      </Button>
    </div>
  );
}
