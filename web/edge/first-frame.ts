// Starts the app's code once the web view has had a frame to paint the start
// page's markup (the frame's header) in: evaluated before any frame, that code
// held the first paint back. A page that gets no animation frame (its window
// not shown yet) starts when a timer ends instead.
export const firstFrameWaitMs = 500;

export type FrameScope = Pick<typeof globalThis, "requestAnimationFrame" | "setTimeout" | "clearTimeout">;

export function startAfterFirstFrame(start: () => void, scope: FrameScope = globalThis): void {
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
