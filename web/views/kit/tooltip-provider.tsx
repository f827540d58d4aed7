import { TooltipProvider as RadixTooltipProvider } from "@radix-ui/react-tooltip";
import type { ComponentProps } from "react";

export function TooltipProvider({ delayDuration = 0, ...props }: ComponentProps<typeof RadixTooltipProvider>) {
  return <RadixTooltipProvider delayDuration={delayDuration} {...props} />;
}
