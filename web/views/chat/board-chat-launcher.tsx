// The board chat: a floating launcher at the bottom right of the dashboard,
// and the panel it opens, grounded in the board's dashboard input.
import { Loader2, MessageCircle, RotateCcw, Sparkles, SquarePen, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import type { ChatThread } from "../../ai/chat";
import { emptyQuestionMessage } from "../../ai/chat/messages";
import type { DashboardInput } from "../../ai/dashboard/types";
import { mergeClassNames } from "../../host/class-names";
import { failureSentence } from "../../host/errors";
import { Button } from "../kit";
import { ChatConversation, type ConversationMessage } from "./chat-conversation";
import { useChatThread, useClearChatThread, useSendChatMessage } from "./chat-thread-query";

export interface BoardChatLauncherProps {
  /** The board filter the conversation belongs to. */
  boardFingerprint: string;
  dashboardInput: DashboardInput;
}

const threadLoadFallbackText = "Could not load the conversation.";

export function BoardChatLauncher({ boardFingerprint, dashboardInput }: BoardChatLauncherProps) {
  const [open, setOpen] = useState(false);
  const launcher = useRef<HTMLButtonElement>(null);
  const close = () => {
    setOpen(false);
    // Back to the launcher, so the keyboard does not lose its place.
    requestAnimationFrame(() => launcher.current?.focus());
  };

  if (!open) {
    return (
      <button
        ref={launcher}
        type="button"
        aria-label="Open the board chat"
        onClick={() => setOpen(true)}
        className={mergeClassNames(
          "fixed right-6 bottom-6 z-40 inline-flex h-11 items-center gap-2 rounded-full bg-foreground px-4 text-sm font-medium text-background shadow-lg",
          "transition-colors hover:bg-foreground/85 focus-visible:ring-[3px] focus-visible:ring-ring focus-visible:outline-none",
        )}
      >
        <MessageCircle className="size-4" aria-hidden="true" />
        Ask about your board
      </button>
    );
  }
  return <BoardChatPanel boardFingerprint={boardFingerprint} dashboardInput={dashboardInput} onClose={close} />;
}

interface BoardChatPanelProps extends BoardChatLauncherProps {
  onClose(): void;
}

function conversationOf(thread: ChatThread): ConversationMessage[] {
  return thread.messages.flatMap((message) =>
    message.role === "system" ? [] : [{ role: message.role, content: message.content }],
  );
}

function BoardChatPanel({ boardFingerprint, dashboardInput, onClose }: BoardChatPanelProps) {
  const thread = useChatThread(boardFingerprint);
  const send = useSendChatMessage();
  const clear = useClearChatThread(boardFingerprint);
  const loadedThreadId = thread.data?.threadId ?? "";
  const loadedCount = thread.data?.messages.length ?? 0;

  // The thread the next question goes to: the loaded one, then the one the last answer named.
  const threadId = useRef(loadedThreadId);
  const [fresh, setFresh] = useState(0);
  useEffect(() => {
    threadId.current = loadedThreadId;
  }, [boardFingerprint, loadedThreadId, loadedCount]);
  const latestInput = useRef(dashboardInput);
  latestInput.current = dashboardInput;

  const onSend = async (question: string) => {
    const message = question.trim();
    if (message === "") throw new Error(emptyQuestionMessage);
    const answer = await send.mutateAsync({
      threadId: threadId.current,
      boardFingerprint,
      message,
      dashboardInput: latestInput.current,
    });
    threadId.current = answer.threadId;
    return answer.assistantMessage.content;
  };

  const startNewChat = () =>
    clear.mutate(undefined, {
      onSuccess: () => {
        threadId.current = "";
        setFresh((count) => count + 1);
      },
    });

  let body;
  if (thread.isPending) {
    body = (
      <div role="status" className="flex flex-1 items-center justify-center gap-2 text-sm text-muted-foreground">
        <Loader2 className="size-4 animate-spin" aria-hidden="true" />
        Loading conversation…
      </div>
    );
  } else if (thread.isError) {
    body = (
      <div
        role="alert"
        className="flex flex-1 flex-col items-center justify-center gap-3 px-6 text-center text-sm text-destructive"
      >
        <span>{failureSentence(thread.error, threadLoadFallbackText)}</span>
        <Button variant="outline" size="sm" onClick={() => void thread.refetch()}>
          <RotateCcw className="size-3.5" aria-hidden="true" />
          Retry
        </Button>
      </div>
    );
  } else {
    const key = `${boardFingerprint}|${loadedThreadId || "new"}|${loadedCount}|${fresh}`;
    body = <ChatConversation key={key} initialMessages={conversationOf(thread.data)} onSend={onSend} />;
  }

  return (
    <section
      role="dialog"
      aria-label="Board chat"
      onKeyDown={(event) => {
        if (event.key === "Escape") onClose();
      }}
      className={mergeClassNames(
        "fixed right-6 bottom-6 z-40 flex h-[600px] max-h-[calc(100vh-48px)] w-[420px] max-w-[calc(100vw-32px)] flex-col",
        "overflow-hidden rounded-[min(var(--radius-4xl),24px)] bg-card text-sm text-card-foreground shadow-lg ring-1 ring-foreground/10",
      )}
    >
      <header className="flex items-center gap-2 border-b px-4 py-3">
        <Sparkles className="size-4 text-primary" aria-hidden="true" />
        <div className="min-w-0 flex-1">
          <h2 className="text-sm font-semibold">Board chat</h2>
          <p className="text-xs text-muted-foreground">grounded in your filtered cards</p>
        </div>
        <Button
          variant="ghost"
          size="icon-sm"
          aria-label="Start a new chat"
          title="Start a new chat"
          disabled={clear.isPending}
          onClick={startNewChat}
        >
          <SquarePen aria-hidden="true" />
        </Button>
        <Button variant="ghost" size="icon-sm" aria-label="Close chat" title="Close chat" onClick={onClose}>
          <X aria-hidden="true" />
        </Button>
      </header>
      {body}
    </section>
  );
}
