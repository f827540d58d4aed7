// The detail view as a modal over the dashboard.
import * as Dialog from "@radix-ui/react-dialog";
import { lazy, Suspense } from "react";
import type { BoardItem } from "../../turn/board-item";

// The detail view is a chunk of its own, shared with the detail route: the
// dashboard's first paint does not wait for it.
const PullRequestDetailView = lazy(() =>
  import("./pull-request-detail-view").then((module) => ({ default: module.PullRequestDetailView })),
);

const loading = (
  <div aria-busy="true" aria-label="Loading pull request details" role="status" className="h-72 px-[30px] py-6" />
);

export interface PullRequestDetailDialogProps {
  pullRequestId: string;
  item?: BoardItem;
  /** The card control that opened the dialog gets the focus back. */
  returnFocusTo?: HTMLElement | null;
  onClose: () => void;
}

export function PullRequestDetailDialog({ pullRequestId, item, returnFocusTo, onClose }: PullRequestDetailDialogProps) {
  return (
    <Dialog.Root open onOpenChange={(open) => (open ? undefined : onClose())}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-40 bg-black/45 backdrop-blur-[2px]" />
        <Dialog.Content
          aria-describedby={undefined}
          onCloseAutoFocus={(event) => {
            if (!returnFocusTo) return;
            event.preventDefault();
            returnFocusTo.focus();
          }}
          className="fixed inset-x-[30px] inset-y-8 z-50 overflow-y-auto rounded-2xl border border-border bg-background shadow-2xl outline-none"
        >
          <Dialog.Title className="sr-only">Pull request details</Dialog.Title>
          <Suspense fallback={loading}>
            <PullRequestDetailView pullRequestId={pullRequestId} initialItem={item} onClose={onClose} />
          </Suspense>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
