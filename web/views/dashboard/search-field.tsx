// The dashboard's search inputs and popover panels share one look.
import * as Popover from "@radix-ui/react-popover";
import { Search } from "lucide-react";
import { useId, type ComponentProps, type InputHTMLAttributes } from "react";
import { mergeClassNames } from "../../edge/class-names";
import { focusRing } from "./chips";

/** A search input with its magnifier; `wrapperClassName` sizes the box around both. */
export function SearchField({
  wrapperClassName,
  className,
  ...input
}: InputHTMLAttributes<HTMLInputElement> & { wrapperClassName?: string }) {
  return (
    <div className={mergeClassNames("relative", wrapperClassName)}>
      <Search
        className="pointer-events-none absolute top-1/2 left-2.5 size-3.5 -translate-y-1/2 text-muted-foreground"
        aria-hidden="true"
      />
      <input
        type="search"
        {...input}
        className={mergeClassNames(
          "h-8 w-full rounded-lg border border-border bg-background py-1 pr-2.5 pl-8 text-xs",
          focusRing,
          className,
        )}
      />
    </div>
  );
}

/** A popover's panel, placed under its trigger: a dialog named by its `title`, the panel's heading. */
export function PopoverPanel({
  className,
  title,
  children,
  ...content
}: Omit<ComponentProps<typeof Popover.Content>, "title"> & { title: string }) {
  const headingId = useId();
  return (
    <Popover.Portal>
      <Popover.Content
        align="start"
        sideOffset={6}
        aria-labelledby={headingId}
        {...content}
        className={mergeClassNames(
          "z-50 flex w-[20rem] flex-col gap-2 rounded-xl border border-border bg-popover p-3 text-sm text-popover-foreground shadow-lg outline-none",
          className,
        )}
      >
        <h2 id={headingId} className="font-semibold">
          {title}
        </h2>
        {children}
      </Popover.Content>
    </Popover.Portal>
  );
}
