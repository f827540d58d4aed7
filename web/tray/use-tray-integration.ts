/** Pushes background mode, the status line and the urgent pull requests to the tray; does nothing yet. */
export function useTrayIntegration(): void {}
