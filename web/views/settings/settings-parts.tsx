// Building blocks the settings cards share: the card frame, the loading bars,
// the load failure with "Retry", the switch rows, the notice panel and the
// labelled text field.
import { AlertTriangle, Check, Loader2, RotateCcw, type LucideIcon } from "lucide-react";
import { useId, type ComponentProps, type ReactNode } from "react";
import { mergeClassNames } from "../../edge/class-names";
import { Button, Input } from "../kit";

export function SettingsCard({
  icon: Icon,
  label,
  badge,
  heading,
  description,
  action,
  children,
}: {
  icon: LucideIcon;
  label: string;
  badge?: ReactNode;
  heading: string;
  description?: ReactNode;
  action?: ReactNode;
  children?: ReactNode;
}) {
  const headingId = useId();
  return (
    <section
      aria-labelledby={headingId}
      className="flex scroll-mt-16 flex-col gap-4 rounded-xl border bg-background p-5"
    >
      <div className="flex items-start justify-between gap-4">
        <div className="flex min-w-0 flex-col gap-1.5">
          <div className="flex items-center gap-2 text-xs font-medium text-muted-foreground">
            <Icon className="size-3.5" aria-hidden="true" />
            <span>{label}</span>
            {badge}
          </div>
          <h2 id={headingId} className="text-base font-semibold">
            {heading}
          </h2>
          {description ? <p className="max-w-3xl text-sm text-muted-foreground">{description}</p> : null}
        </div>
        {action ? <div className="flex shrink-0 items-center gap-2">{action}</div> : null}
      </div>
      {children}
    </section>
  );
}

/** Pulsing bars while a card's first load runs; the last one is narrower. */
export function CardLoading({ label, bars = 3 }: { label: string; bars?: 2 | 3 }) {
  return (
    <div role="status" aria-busy="true" aria-label={label} className="flex flex-col gap-2">
      {Array.from({ length: bars }, (_, index) => (
        <div
          key={index}
          className={mergeClassNames("h-4 animate-pulse rounded bg-muted", index === bars - 1 ? "w-2/3" : "w-full")}
        />
      ))}
    </div>
  );
}

export function LoadFailure({
  message,
  refetching,
  onRetry,
}: {
  message: string;
  refetching: boolean;
  onRetry: () => void;
}) {
  return (
    <ErrorBox message={message}>
      <RetryButton pending={refetching} onClick={onRetry} />
    </ErrorBox>
  );
}

export function RetryButton({ pending = false, onClick }: { pending?: boolean; onClick: () => void }) {
  return (
    <Button type="button" variant="outline" size="sm" disabled={pending} onClick={onClick}>
      <RotateCcw className={mergeClassNames("size-3.5", pending && "animate-spin")} aria-hidden="true" />
      Retry
    </Button>
  );
}

export function SuccessLine({ children }: { children: ReactNode }) {
  return (
    <p role="status" className="flex items-center gap-1.5 text-sm text-foreground">
      <Check className="size-4 shrink-0" aria-hidden="true" />
      <span className="min-w-0">{children}</span>
    </p>
  );
}

export function Spinner({ className }: { className?: string }) {
  return <Loader2 className={mergeClassNames("animate-spin", className)} aria-hidden="true" />;
}

function Switch({
  label,
  checked,
  disabled,
  pending = false,
  describedBy,
  onChange,
}: {
  label: string;
  checked: boolean;
  disabled: boolean;
  pending?: boolean;
  describedBy: string;
  onChange: (next: boolean) => void;
}) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      aria-describedby={describedBy}
      disabled={disabled}
      onClick={() => onChange(!checked)}
      className={mergeClassNames(
        "relative inline-flex h-5 w-9 shrink-0 items-center rounded-full border border-transparent transition-colors outline-none",
        // A thin ring would vanish against the off track: offset and full strength.
        "focus-visible:ring-2 focus-visible:ring-ring focus-visible:ring-offset-2 focus-visible:ring-offset-background",
        "disabled:cursor-not-allowed disabled:opacity-50",
        checked ? "bg-primary" : "bg-input",
      )}
    >
      <span
        className={mergeClassNames(
          "pointer-events-none flex size-4 items-center justify-center rounded-full bg-background shadow-sm transition-transform",
          checked ? "translate-x-4" : "translate-x-0.5",
        )}
      >
        {pending ? <Loader2 className="size-3 animate-spin text-muted-foreground" aria-hidden="true" /> : null}
      </span>
    </button>
  );
}

export interface SettingSwitchRowProps {
  title: string;
  description: string;
  checked: boolean;
  disabled?: boolean;
  pending?: boolean;
  error?: string;
  onChange: (next: boolean) => void;
}

export function SettingSwitchRow({
  title,
  description,
  checked,
  disabled = false,
  pending = false,
  error,
  onChange,
}: SettingSwitchRowProps) {
  const id = useId();
  return (
    <div className="flex items-center justify-between gap-4 px-4 py-3">
      <div className="flex min-w-0 flex-col gap-0.5">
        <span className="text-sm font-medium">{title}</span>
        <span id={id} className="text-sm text-muted-foreground">
          {description}
        </span>
        {error ? (
          <span role="alert" className="text-sm text-destructive">
            {error}
          </span>
        ) : null}
      </div>
      <Switch
        label={title}
        checked={checked}
        disabled={disabled}
        pending={pending}
        describedBy={id}
        onChange={onChange}
      />
    </div>
  );
}

export interface PreviewSwitchRowProps {
  title: string;
  description: string;
  checked: boolean;
  disabled?: boolean;
  inset?: boolean;
  nested?: boolean;
  onChange: (next: boolean) => void;
}

export function PreviewSwitchRow({
  title,
  description,
  checked,
  disabled = false,
  inset = false,
  nested = false,
  onChange,
}: PreviewSwitchRowProps) {
  const id = useId();
  return (
    <div
      className={mergeClassNames(
        "flex items-center justify-between gap-4 px-4 py-3",
        (inset || nested) && "bg-muted/60 pl-8",
        nested && "pl-12",
      )}
    >
      <div className="flex min-w-0 flex-col gap-0.5">
        <span className="text-sm font-medium">{title}</span>
        <span id={id} className="text-sm text-muted-foreground">
          {description}
        </span>
      </div>
      <Switch label={title} checked={checked} disabled={disabled} describedBy={id} onChange={onChange} />
    </div>
  );
}

export function NoticePanel({ children }: { children: ReactNode }) {
  return (
    <div className="flex items-start gap-2 rounded-lg border border-amber-300/70 bg-amber-50 px-3 py-2 text-sm text-amber-900 dark:border-amber-500/40 dark:bg-amber-950/40 dark:text-amber-100">
      <AlertTriangle className="mt-0.5 size-4 shrink-0" aria-hidden="true" />
      <div className="min-w-0">{children}</div>
    </div>
  );
}

export function TextField({
  label,
  help,
  badge,
  note,
  onValueChange,
  ...input
}: Omit<ComponentProps<"input">, "onChange"> & {
  label: string;
  help?: ReactNode;
  badge?: ReactNode;
  /** A remark about what was typed (what a save left out), under the help. */
  note?: ReactNode;
  onValueChange: (value: string) => void;
}) {
  const id = useId();
  const describedBy = [help ? `${id}-help` : "", note ? `${id}-note` : ""].filter(Boolean).join(" ");
  return (
    <div className="flex flex-col gap-1.5">
      <div className="flex items-center justify-between gap-2">
        <label htmlFor={id} className="text-sm font-medium">
          {label}
        </label>
        {badge}
      </div>
      <Input
        id={id}
        spellCheck={false}
        aria-describedby={describedBy || undefined}
        onChange={(event) => onValueChange(event.target.value)}
        {...input}
      />
      {help ? (
        <p id={`${id}-help`} className="text-xs text-muted-foreground">
          {help}
        </p>
      ) : null}
      {note ? (
        <p id={`${id}-note`} className="text-xs font-medium text-amber-700 dark:text-amber-300">
          {note}
        </p>
      ) : null}
    </div>
  );
}

export function ErrorBox({
  message,
  children,
  className,
}: {
  message: ReactNode;
  children?: ReactNode;
  className?: string;
}) {
  return (
    <div
      role="alert"
      className={mergeClassNames(
        "flex items-center justify-between gap-3 rounded-lg border border-destructive/30 bg-destructive/5 px-3 py-2 text-sm text-destructive",
        className,
      )}
    >
      <span className="min-w-0 break-words">{message}</span>
      {children}
    </div>
  );
}
