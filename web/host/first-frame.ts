// Starts the app's code once the web view has had a frame to paint the start
// page's markup (the frame's header) in: evaluated before any frame, that code
// held the first paint back. A hidden page runs no animation frames: it starts
// at once, and a timer covers a frame that never comes.
export const firstFrameWaitMs = 500;

export type FrameScope = Pick<typeof globalThis, "requestAnimationFrame" | "setTimeout" | "clearTimeout"> & {
  document?: Pick<Document, "visibilityState">;
};

export function startAfterFirstFrame(start: () => void, scope: FrameScope = globalThis): void {
  if (scope.document?.visibilityState === "hidden") return start();
  let started = false;
  const once = () => {
    if (started) return;
    started = true;
    scope.clearTimeout(timer);
    start();
  };
  const timer = scope.setTimeout(once, firstFrameWaitMs);
  // Runs just before the frame is painted: the app's fetch begins with it, its
  // evaluation comes in a later task.
  scope.requestAnimationFrame(once);
}
