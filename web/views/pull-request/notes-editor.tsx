// The user's private notes on the pull request: Markdown when shown, a plain
// text area while edited. The editor stays open until the save has answered,
// so the old text never shows as if the new one were saved, and a failed save
// keeps the draft with the failure's sentence: nothing typed is lost.
import { Loader2, PenLine, Save, StickyNote, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { failureSentence } from "../../host/errors";
import { Button } from "../kit";
import { Markdown } from "../markdown";

export interface NotesEditorProps {
  value: string;
  onSave: (notes: string) => Promise<unknown>;
}

const hasText = (text: string) => text.trim() !== "";

export function NotesEditor({ value, onSave }: NotesEditorProps) {
  const [editing, setEditing] = useState(false);
  const [draft, setDraft] = useState(value);
  const [failure, setFailure] = useState<string | undefined>();
  const [saving, setSaving] = useState(false);
  const [shownValue, setShownValue] = useState(value);
  // "Add" and "Edit" hand the text area the focus, the cursor after the text.
  const text = useRef<HTMLTextAreaElement>(null);
  const [focusRequest, setFocusRequest] = useState(0);
  useEffect(() => {
    const node = text.current;
    if (focusRequest === 0 || !node) return;
    node.focus();
    node.setSelectionRange(node.value.length, node.value.length);
  }, [focusRequest]);
  // Closing the editor (saved or discarded) removes the control that had the
  // focus: "Edit" takes it, so the keyboard stays in the notes.
  const editButton = useRef<HTMLButtonElement>(null);
  const closedByUser = useRef(false);
  useEffect(() => {
    if (editing || !closedByUser.current) return;
    closedByUser.current = false;
    editButton.current?.focus();
  }, [editing]);
  // A new stored value (a save's answer, a reload) resets the draft and ends editing.
  if (shownValue !== value) {
    setShownValue(value);
    setDraft(value);
    setEditing(false);
    setFailure(undefined);
  }

  const save = (text: string) => {
    if (saving) return;
    const sent = hasText(text) ? text : "";
    setSaving(true);
    setFailure(undefined);
    // Set before the answer: the stored value can come back (and end editing) first.
    closedByUser.current = true;
    onSave(sent).then(
      () => {
        setSaving(false);
        setEditing(false);
      },
      (error: unknown) => {
        closedByUser.current = false;
        setSaving(false);
        setDraft(text);
        setEditing(true);
        setFailure(failureSentence(error, "The notes could not be saved."));
        // The draft is where the user goes on.
        setFocusRequest((request) => request + 1);
      },
    );
  };

  const stored = hasText(value);
  return (
    <section
      aria-labelledby="notes-heading"
      className="flex flex-col gap-3 rounded-xl border border-border bg-card p-4"
    >
      <div className="flex items-center justify-between gap-2">
        <h2 id="notes-heading" className="flex items-center gap-2 text-sm font-semibold">
          <StickyNote className="size-4 text-muted-foreground" aria-hidden="true" />
          Notes
        </h2>
        {editing ? null : (
          <Button
            ref={editButton}
            variant="ghost"
            size="xs"
            aria-label={stored ? "Edit notes" : "Add notes"}
            onClick={() => {
              setDraft(value);
              setEditing(true);
              setFocusRequest((request) => request + 1);
            }}
          >
            <PenLine aria-hidden="true" />
            {stored ? "Edit" : "Add"}
          </Button>
        )}
      </div>
      {editing ? (
        <div className="flex flex-col gap-2">
          <textarea
            ref={text}
            aria-label="Notes"
            value={draft}
            rows={5}
            placeholder="Add private notes for this PR."
            readOnly={saving}
            onChange={(event) => setDraft(event.target.value)}
            className="min-h-[116px] resize-y rounded-md border border-input bg-background px-3 py-2 text-sm outline-none focus-visible:border-ring focus-visible:ring-[3px] focus-visible:ring-ring"
          />
          {failure !== undefined ? (
            <div
              role="alert"
              className="flex items-center justify-between gap-2 rounded-md border border-destructive/30 bg-destructive/10 px-3 py-2 text-sm text-destructive"
            >
              <span>{failure}</span>
              <Button variant="outline" size="xs" disabled={saving} onClick={() => save(draft)}>
                Retry
              </Button>
            </div>
          ) : null}
          <div className="flex justify-end gap-2">
            <Button
              variant="outline"
              size="sm"
              disabled={saving}
              onClick={() => {
                closedByUser.current = true;
                setDraft(value);
                setEditing(false);
                setFailure(undefined);
              }}
            >
              <X aria-hidden="true" />
              Discard
            </Button>
            <Button size="sm" disabled={draft === value || saving} onClick={() => save(draft)}>
              {saving ? <Loader2 className="animate-spin" aria-hidden="true" /> : <Save aria-hidden="true" />}
              Save
            </Button>
          </div>
        </div>
      ) : stored ? (
        <div className="rounded-lg bg-muted/60 px-3 py-2">
          <Markdown source={value} />
        </div>
      ) : null}
    </section>
  );
}
