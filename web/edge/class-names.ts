// The one class-name merge every component uses: a caller's utility beats the
// kit's utility for the same property because the later class wins.
import { clsx, type ClassValue } from "clsx";
import { twMerge } from "tailwind-merge";

export type { ClassValue };

export function mergeClassNames(...values: ClassValue[]): string {
  return twMerge(clsx(values));
}
