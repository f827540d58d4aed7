/** The failure's own sentence; plain texts from host commands get the view's sentence instead. */
export function errorMessageOf(error: unknown, fallback: string): string {
  return error instanceof Error && error.message.trim() !== "" ? error.message : fallback;
}
