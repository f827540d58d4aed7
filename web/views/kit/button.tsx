import { Slot } from "@radix-ui/react-slot";
import { cva, type VariantProps } from "class-variance-authority";
import type { ComponentProps } from "react";
import { mergeClassNames } from "../../edge/class-names";

export const buttonVariants = cva(
  [
    "inline-flex shrink-0 items-center justify-center rounded-md border border-transparent bg-clip-padding",
    "text-sm font-medium whitespace-nowrap select-none transition-all outline-none",
    "focus-visible:border-ring focus-visible:ring-[3px] focus-visible:ring-ring",
    "[&:not([aria-haspopup])]:active:translate-y-px",
    "disabled:pointer-events-none disabled:cursor-not-allowed disabled:opacity-50",
    // Busy controls are aria-disabled instead: they keep the keyboard's focus.
    "aria-disabled:cursor-not-allowed aria-disabled:opacity-50",
    "aria-invalid:border-destructive aria-invalid:ring-[3px] aria-invalid:ring-destructive/20 focus-visible:aria-invalid:ring-destructive",
    "dark:aria-invalid:border-destructive/50 dark:aria-invalid:ring-destructive/40",
    "[&_svg]:pointer-events-none [&_svg]:shrink-0 [&_svg:not([class*='size-'])]:size-4",
  ],
  {
    variants: {
      variant: {
        default: "bg-primary text-primary-foreground hover:bg-primary/80",
        outline: [
          "border-border bg-background hover:bg-muted hover:text-foreground aria-expanded:bg-muted aria-expanded:text-foreground",
          "dark:bg-transparent dark:hover:bg-input/30",
        ],
        secondary: [
          "bg-secondary text-secondary-foreground hover:bg-[color-mix(in_oklch,var(--secondary),var(--foreground)_5%)]",
          "aria-expanded:bg-secondary aria-expanded:text-secondary-foreground",
        ],
        ghost:
          "hover:bg-muted hover:text-foreground aria-expanded:bg-muted aria-expanded:text-foreground dark:hover:bg-muted/50",
        destructive: [
          "bg-destructive/10 text-destructive hover:bg-destructive/20",
          "focus-visible:border-destructive focus-visible:ring-destructive",
          "dark:bg-destructive/20 dark:hover:bg-destructive/30",
        ],
        link: "text-primary underline-offset-4 hover:underline",
      },
      size: {
        default: "h-8 gap-1.5 px-3 has-[>[data-icon=inline-start]]:pl-2.5 has-[>[data-icon=inline-end]]:pr-2.5",
        xs: "h-6 gap-1 px-2.5 text-xs has-[>[data-icon=inline-start]]:pl-2 has-[>[data-icon=inline-end]]:pr-2 [&_svg:not([class*='size-'])]:size-3",
        sm: "h-7 gap-1 px-3 has-[>[data-icon=inline-start]]:pl-2 has-[>[data-icon=inline-end]]:pr-2",
        lg: "h-9 gap-1.5 px-4 has-[>[data-icon=inline-start]]:pl-3 has-[>[data-icon=inline-end]]:pr-3",
        icon: "size-8",
        "icon-xs": "size-6 [&_svg:not([class*='size-'])]:size-3",
        "icon-sm": "size-7",
        "icon-lg": "size-9",
      },
    },
    defaultVariants: { variant: "default", size: "default" },
  },
);

export type ButtonProps = ComponentProps<"button"> &
  VariantProps<typeof buttonVariants> & {
    asChild?: boolean;
  };

export function Button({ className, variant = "default", size = "default", asChild = false, ...props }: ButtonProps) {
  const Component = asChild ? Slot : "button";
  return (
    <Component
      data-slot="button"
      data-variant={variant}
      data-size={size}
      className={mergeClassNames(buttonVariants({ variant, size }), className)}
      {...props}
    />
  );
}
