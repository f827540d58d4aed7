import type { ComponentProps } from "react";
import { mergeClassNames } from "../../edge/class-names";

export type CardProps = ComponentProps<"div"> & { size?: "default" | "sm" };

export function Card({ className, size = "default", ...props }: CardProps) {
  return (
    <div
      data-slot="card"
      data-size={size}
      className={mergeClassNames(
        "flex flex-col gap-5 overflow-hidden rounded-[min(var(--radius-4xl),24px)] bg-card py-5 text-sm text-card-foreground",
        "shadow-sm ring-1 ring-foreground/5 dark:ring-foreground/10",
        "data-[size=sm]:gap-4 data-[size=sm]:py-4",
        "has-[>img:first-child]:pt-0 [&>img:first-child]:rounded-t-[inherit] [&>img:last-child]:rounded-b-[inherit]",
        className,
      )}
      {...props}
    />
  );
}
