import { useBackgroundModeLink } from "./run-in-background";

/** Pushes background mode to the tray host; the status line and the urgent pull requests are still to come. */
export function useTrayIntegration(): void {
  useBackgroundModeLink();
}
