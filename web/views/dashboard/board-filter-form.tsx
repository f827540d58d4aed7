import * as Popover from "@radix-ui/react-popover";
import { CircleHelp, RotateCcw } from "lucide-react";
import { useState, type FormEvent } from "react";
import { mergeClassNames } from "../../edge/class-names";
import { externalLinkProps } from "../../edge/links";
import { defaultBoardFilter, setBoardFilter, useBoardFilter } from "../../client-state/board-filter";
import { Button, useFocusReturn } from "../kit";
import { PopoverPanel, SearchField } from "./search-field";
import { focusRing } from "./chips";

export const boardFilterRecipes = [
  { query: "is:open user-review-requested:@me", label: "Review requested directly from you" },
  // GitHub's team-review-requested takes an org/team name, never @me; review-requested:@me
  // covers the requests to the viewer's teams as well as to the viewer.
  { query: "is:open review-requested:@me", label: "Review requested from you or one of your teams" },
  { query: "is:open involves:@me", label: "Open pull requests that involve you" },
  { query: "is:open repo:owner/name", label: "Everything open in one repository" },
] as const;

export const githubSearchSyntaxUrl =
  "https://docs.github.com/en/search-github/searching-on-github/searching-issues-and-pull-requests";

export function BoardFilterRecipes({ onUseExample }: { onUseExample: (query: string) => void }) {
  const [open, setOpen] = useState(false);
  return (
    <Popover.Root open={open} onOpenChange={setOpen}>
      <Popover.Trigger asChild>
        <Button type="button" variant="ghost" size="icon-sm" aria-label="Board filter help" title="Board filter help">
          <CircleHelp className="size-4" aria-hidden="true" />
        </Button>
      </Popover.Trigger>
      <PopoverPanel title="Board filter recipes">
        <p className="text-xs text-muted-foreground">
          The board filter is a GitHub search query. Click a recipe to drop it into the field, then edit and apply it.
        </p>
        <div className="flex flex-col gap-1">
          {boardFilterRecipes.map((recipe) => (
            <button
              key={recipe.query}
              type="button"
              onClick={() => {
                onUseExample(recipe.query);
                setOpen(false);
              }}
              className={mergeClassNames(
                "flex flex-col items-start rounded-lg px-2 py-1.5 text-left hover:bg-muted",
                focusRing,
              )}
            >
              <span className="font-mono text-xs">{recipe.query}</span>
              <span className="text-xs text-muted-foreground">{recipe.label}</span>
            </button>
          ))}
        </div>
        <a
          href={githubSearchSyntaxUrl}
          {...externalLinkProps}
          className={mergeClassNames(
            "self-start rounded-sm text-xs font-medium underline underline-offset-2",
            focusRing,
          )}
        >
          Full GitHub search syntax
        </a>
      </PopoverPanel>
    </Popover.Root>
  );
}

const filterFieldId = "github-review-query";

/** After a reset the control that did it is gone or disabled: the field that now shows the filter takes the focus. */
function focusFilterField() {
  requestAnimationFrame(() => document.getElementById(filterFieldId)?.focus());
}

export function BoardFilterForm({ onApplyQuery }: { onApplyQuery: (query: string) => Promise<unknown> }) {
  const boardFilter = useBoardFilter();
  const [text, setText] = useState(boardFilter);
  const [shownFilter, setShownFilter] = useState(boardFilter);
  const [error, setError] = useState<string | undefined>();
  const [applying, setApplying] = useState(false);
  const applyButton = useFocusReturn<HTMLButtonElement>(applying);
  // A filter changed outside the form (the empty state's reset) shows in the field.
  if (shownFilter !== boardFilter) {
    setShownFilter(boardFilter);
    setText(boardFilter);
  }

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (applying) return;
    const trimmed = text.trim();
    setText(trimmed);
    setError(undefined);
    if (trimmed === boardFilter) return;
    if (trimmed === "") {
      setBoardFilter("");
      return;
    }
    applyButton.remember();
    setApplying(true);
    try {
      await onApplyQuery(trimmed);
      setBoardFilter(trimmed);
    } catch (failure) {
      const message = failure instanceof Error ? failure.message : typeof failure === "string" ? failure : "";
      setError(message.trim() !== "" ? message : "Could not apply the filter.");
    } finally {
      setApplying(false);
    }
  };

  const reset = () => {
    setText("");
    setError(undefined);
    setBoardFilter("");
    focusFilterField();
  };

  return (
    <form
      onSubmit={(event) => void submit(event)}
      aria-label="Board filter"
      className="flex flex-wrap items-center gap-2 rounded-xl border border-border bg-card px-4 py-3 shadow-panel"
    >
      <span className="text-xs font-medium text-muted-foreground">Board filter</span>
      <BoardFilterRecipes onUseExample={setText} />
      <SearchField
        wrapperClassName="min-w-64 flex-1"
        id={filterFieldId}
        value={text}
        onChange={(event) => setText(event.target.value)}
        placeholder="is:open user-review-requested:@me"
        aria-label="GitHub review search query"
        spellCheck={false}
        // The placeholder must not read as a filter in effect; the reset button is the one clear control.
        className="font-mono placeholder:font-sans placeholder:text-muted-foreground placeholder:italic [&::-webkit-search-cancel-button]:hidden"
      />
      <Button ref={applyButton.ref} type="submit" size="sm" disabled={applying}>
        {applying ? "Applying" : "Apply"}
      </Button>
      <Button
        type="button"
        variant="outline"
        size="icon-sm"
        aria-label="Reset board filter"
        title="Reset board filter"
        disabled={applying || text.trim() === ""}
        onClick={reset}
      >
        <RotateCcw className="size-3.5" aria-hidden="true" />
      </Button>
      {error ? (
        <p role="alert" className="text-xs text-destructive">
          {error}
        </p>
      ) : null}
    </form>
  );
}

export const nothingWaitingText = "Nothing is waiting on your review right now.";
export const nothingWaitingHelp =
  "No open pull requests request your review. New requests show up here after the next sync; widen the filter above to see more of your repositories.";

export function DashboardEmptyState({ filter }: { filter: string }) {
  const hasFilter = filter.trim() !== "";
  // Under the default filter a reset would change nothing: the board is simply clear.
  const isDefault = filter.trim() === defaultBoardFilter;
  return (
    <div className="flex flex-col items-center gap-2 rounded-xl border border-dashed border-border px-6 py-10 text-center text-sm">
      {isDefault ? (
        <>
          <p className="font-medium">{nothingWaitingText}</p>
          <p className="text-muted-foreground">{nothingWaitingHelp}</p>
        </>
      ) : hasFilter ? (
        <>
          <p className="font-medium">No open pull requests match your board filter.</p>
          <p className="text-muted-foreground">
            Widen or fix the filter above, or reset it to the pull requests that have requested your review.
          </p>
          <Button
            type="button"
            variant="outline"
            size="sm"
            className="mt-1"
            onClick={() => {
              setBoardFilter(defaultBoardFilter);
              focusFilterField();
            }}
          >
            Reset to review requests
          </Button>
        </>
      ) : (
        <p className="text-muted-foreground">
          No open pull requests on your board right now. New review requests show up here automatically after the next
          sync.
        </p>
      )}
    </div>
  );
}
