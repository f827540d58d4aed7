// The conversation of the board chat: the messages, the running indicator, the
// error line of a failed answer and the composer. It keeps its own copy of the
// messages, started from the ones it is given; the panel rebuilds it (by key)
// when the stored thread changes.
import { Loader2, MessageCircle, SendHorizontal } from "lucide-react";
import { useEffect, useLayoutEffect, useRef, useState, type FormEvent, type KeyboardEvent } from "react";
import { mergeClassNames } from "../../edge/class-names";
import { Button } from "../kit";
import { loadMarkdownRenderer, Markdown } from "../markdown";

export interface ConversationMessage {
  role: "user" | "assistant";
  content: string;
  /** The answer failed; `content` holds the failure's sentence, if it had one. */
  failed?: boolean;
}

export interface ChatConversationProps {
  initialMessages: readonly ConversationMessage[];
  /** Answers the assistant's reply to the question, or fails. */
  onSend(question: string): Promise<string>;
}

export const emptyConversationText =
  "Ask anything about the pull requests on your applied board — which need you, what changed, who's blocking whom. Answers come only from your board's data.";
export const failedAnswerText = "Something went wrong. Try again.";

const composerMinHeight = 36;
const composerMaxHeight = 128;

export function ChatConversation({ initialMessages, onSend }: ChatConversationProps) {
  const [messages, setMessages] = useState<ConversationMessage[]>(() => [...initialMessages]);
  const [draft, setDraft] = useState("");
  const [running, setRunning] = useState(false);
  const composer = useRef<HTMLTextAreaElement>(null);
  const end = useRef<HTMLDivElement>(null);
  // The answers are Markdown: fetch the renderer while the question is written.
  useEffect(() => void loadMarkdownRenderer().catch(() => undefined), []);

  useLayoutEffect(() => {
    const area = composer.current;
    if (!area) return;
    area.style.height = "auto";
    area.style.height = `${Math.min(composerMaxHeight, Math.max(composerMinHeight, area.scrollHeight))}px`;
  }, [draft]);

  useLayoutEffect(() => {
    end.current?.scrollIntoView?.({ block: "end" });
  }, [messages, running]);

  async function send() {
    const question = draft.trim();
    if (question === "" || running) return;
    setDraft("");
    setMessages((current) => [...current, { role: "user", content: question }]);
    setRunning(true);
    try {
      const answer = await onSend(question);
      setMessages((current) => [...current, { role: "assistant", content: answer }]);
    } catch (error) {
      const sentence = error instanceof Error ? error.message.trim() : typeof error === "string" ? error.trim() : "";
      setMessages((current) => [...current, { role: "assistant", content: sentence, failed: true }]);
    } finally {
      setRunning(false);
      composer.current?.focus();
    }
  }

  const submit = (event: FormEvent) => {
    event.preventDefault();
    void send();
  };
  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === "Enter" && !event.shiftKey && !event.nativeEvent.isComposing) {
      event.preventDefault();
      void send();
    }
  };

  return (
    <div className="flex min-h-0 flex-1 flex-col">
      <div role="log" aria-label="Conversation" className="min-h-0 flex-1 overflow-y-auto px-4 py-3">
        {messages.length === 0 && !running ? (
          <div className="flex h-full flex-col items-center justify-center gap-3 px-6 text-center text-sm text-muted-foreground">
            <MessageCircle className="size-6" aria-hidden="true" />
            <p>{emptyConversationText}</p>
          </div>
        ) : (
          <ul className="flex flex-col gap-3">
            {messages.map((message, index) =>
              message.role === "user" ? (
                <li key={index} className="flex justify-end">
                  <div className="max-w-[85%] rounded-2xl bg-foreground px-3 py-2 text-sm whitespace-pre-wrap text-background">
                    {message.content}
                  </div>
                </li>
              ) : message.failed ? (
                <li key={index} role="alert" className="text-xs text-destructive">
                  {message.content || failedAnswerText}
                </li>
              ) : (
                <li key={index} className="flex justify-start">
                  <div className="max-w-[90%] rounded-2xl border bg-background px-3 py-2 text-sm">
                    <Markdown source={message.content} remoteImagesAsLinks />
                  </div>
                </li>
              ),
            )}
            {running ? (
              <li role="status" className="flex items-center gap-2 text-xs text-muted-foreground">
                <Loader2 className="size-3.5 animate-spin" aria-hidden="true" />
                Thinking…
              </li>
            ) : null}
          </ul>
        )}
        <div ref={end} />
      </div>
      <form onSubmit={submit} className="flex items-end gap-2 border-t px-3 py-3">
        <textarea
          ref={composer}
          rows={1}
          autoFocus
          value={draft}
          onChange={(event) => setDraft(event.target.value)}
          onKeyDown={onKeyDown}
          placeholder="Ask about your board…"
          aria-label="Ask about your board"
          className={mergeClassNames(
            "max-h-32 min-h-9 flex-1 resize-none rounded-md border bg-background px-3 py-2 text-sm outline-none",
            "placeholder:text-muted-foreground focus-visible:border-ring focus-visible:ring-[3px] focus-visible:ring-ring",
          )}
        />
        <Button type="submit" size="icon" aria-label="Send" disabled={running || draft.trim() === ""}>
          <SendHorizontal aria-hidden="true" />
        </Button>
      </form>
    </div>
  );
}
