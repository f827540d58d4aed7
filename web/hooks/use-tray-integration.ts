// The page's side of the tray: it owns background mode and everything the tray
// shows, and the host only displays what it is sent. Failures are warned about
// and sent again on the next change.
import { useNavigate } from "@tanstack/react-router";
import { useEffect, useMemo, useState } from "react";
import { useConfiguredGithubWebOrigin } from "./github-web-origin";
import { listenHostEvent, pageHost } from "../edge/shell";
import { traySyncStatusLabel, useSyncStatus } from "./sync";
import { useBoardItems } from "./use-board-items";
import { useRunInBackground } from "../client-state/run-in-background";
import { selectTrayReviewItems } from "../tray/tray-items";

function send(name: string, args: Record<string, unknown>, failure: string): void {
  pageHost.call(name, args).catch((error: unknown) => console.warn(failure, error));
}

/** A count that grows every minute while `ticking`: the failure's age is in the tray's line. */
function useMinuteWhile(ticking: boolean): number {
  const [minutes, setMinutes] = useState(0);
  useEffect(() => {
    if (!ticking) return;
    const timer = setInterval(() => setMinutes((count) => count + 1), 60_000);
    return () => clearInterval(timer);
  }, [ticking]);
  return minutes;
}

export function useTrayIntegration(): void {
  const runInBackground = useRunInBackground();
  const { isSyncing, lastSyncedAt, lastFailure, partial } = useSyncStatus();
  const failedAt = lastFailure?.failedAt;
  const failureMessage = lastFailure?.message;
  const partialMessage = partial?.message;
  const minute = useMinuteWhile(failedAt !== undefined);
  const { items } = useBoardItems();
  const navigate = useNavigate();
  const webOrigin = useConfiguredGithubWebOrigin();
  const trayItems = useMemo(() => (items ? selectTrayReviewItems(items, webOrigin) : undefined), [items, webOrigin]);

  useEffect(() => {
    if (!pageHost.available()) return;
    send("set_background_mode", { enabled: runInBackground }, "could not apply background mode");
  }, [runInBackground]);

  useEffect(() => {
    if (!pageHost.available()) return;
    send(
      "set_tray_status",
      {
        status: traySyncStatusLabel({
          isSyncing,
          lastSyncedAt,
          failedAt,
          failureMessage,
          partialMessage,
          now: Date.now(),
        }),
      },
      "could not update tray status",
    );
  }, [isSyncing, lastSyncedAt, failedAt, failureMessage, partialMessage, minute]);

  useEffect(() => {
    if (!pageHost.available() || !trayItems) return;
    send("set_tray_review_items", { items: trayItems }, "could not update tray review items");
  }, [trayItems]);

  useEffect(() => {
    if (!pageHost.available()) return;
    let ended = false;
    let stop: (() => Promise<void>) | undefined;
    // A failed subscription is left to the page's unhandled-rejection log.
    void listenHostEvent("tray-open-settings", () => {
      if (!ended) void navigate({ to: "/settings" });
    }).then((unlisten) => {
      stop = unlisten;
      if (ended) void unlisten();
    });
    return () => {
      ended = true;
      if (stop) void stop();
    };
  }, [navigate]);
}
