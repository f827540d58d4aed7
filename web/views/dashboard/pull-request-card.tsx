import { Clock, Maximize2, Sparkles } from "lucide-react";
import { Fragment, memo, useRef, useState, type FocusEvent, type KeyboardEvent, type MouseEvent } from "react";
import { mergeClassNames } from "../../edge/class-names";
import type { BoardItem } from "../../turn/board-item";
import { formatActorLabel } from "../../turn/inbox";
import { Avatar } from "../kit";
import type { AiCard } from "./ai-types";
import { cardFacts, dashboardCardDomId, shownLabelCount } from "./board-view";
import { focusRing, LabelChip, OpenOnGithubLink } from "./chips";

export interface PullRequestCardProps {
  isAiActive: boolean;
  canExpand: boolean;
  highlighted: boolean;
  /** Place in the whole card list (1-based) and its length, for assistive technology. */
  position?: number;
  setSize?: number;
  item: BoardItem;
  aiCard?: AiCard;
  onExpand: (pullRequestId: string, opener: HTMLElement) => void;
}

const dot = <span className="text-muted-foreground/50">·</span>;

/** The id of the board's one line that tells how the keyboard moves through a card. */
export const cardKeysHintId = "dashboard-card-keys-hint";
export const cardKeysHintText = "Tab moves from card to card; the arrow keys reach a card's other buttons.";

const rovingKeys = new Set(["ArrowRight", "ArrowLeft", "ArrowDown", "ArrowUp", "Home", "End"]);

/**
 * One Tab stop per card: its title (or, without the detail view, its GitHub
 * link). The arrow keys, Home and End move between the card's controls; the
 * one left holds the stop until the focus leaves the card, which gives it
 * back to the title.
 */
function useCardRoving() {
  const [active, setActive] = useState(0);
  const card = useRef<HTMLElement>(null);
  // In arrow order (title first), not in the order of the page.
  const controls = () =>
    [...(card.current?.querySelectorAll<HTMLElement>("[data-card-control]") ?? [])].sort(
      (a, b) => Number(a.dataset.cardControl) - Number(b.dataset.cardControl),
    );
  const onKeyDown = (event: KeyboardEvent<HTMLElement>) => {
    if (!rovingKeys.has(event.key) || event.altKey || event.ctrlKey || event.metaKey) return;
    const all = controls();
    const at = all.indexOf(event.target as HTMLElement);
    if (at < 0 || all.length < 2) return;
    event.preventDefault();
    const next =
      event.key === "Home"
        ? 0
        : event.key === "End"
          ? all.length - 1
          : (at + (event.key === "ArrowRight" || event.key === "ArrowDown" ? 1 : -1) + all.length) % all.length;
    setActive(next);
    all[next]?.focus();
  };
  const onFocus = (event: FocusEvent<HTMLElement>) => {
    const at = controls().indexOf(event.target as HTMLElement);
    if (at >= 0) setActive(at);
  };
  const onBlur = (event: FocusEvent<HTMLElement>) => {
    if (!card.current?.contains(event.relatedTarget as Node | null)) setActive(0);
  };
  return { card, active, handlers: { onKeyDown, onFocus, onBlur } };
}

function cardTone(item: BoardItem): "you" | "author" | "plain" {
  if (!item.turnInferred) return "plain";
  return item.waitingOn === "you" ? "you" : item.waitingOn === "author" ? "author" : "plain";
}

export function CardFacts({ item }: { item: BoardItem }) {
  const facts = cardFacts(item);
  const labels = item.labels.slice(0, shownLabelCount);
  return (
    <div className="flex flex-wrap items-center gap-x-2 gap-y-1 border-t border-border/70 pt-3 text-xs text-muted-foreground">
      {facts.map((fact, index) => (
        <Fragment key={fact.text}>
          {index > 0 ? dot : null}
          <span
            className={mergeClassNames(
              fact.tone === "failure" && "text-destructive",
              fact.tone === "success" && "text-emerald-700",
            )}
          >
            {fact.text}
          </span>
        </Fragment>
      ))}
      {labels.length > 0 ? (
        <>
          <span aria-hidden="true" className="mx-1 h-4 w-px bg-border" />
          {labels.map((label, index) => (
            <LabelChip key={`${label.name}-${index}`} label={label} />
          ))}
        </>
      ) : null}
    </div>
  );
}

// Memoised: a filter change re-renders only the cards whose props change.
export const PullRequestCard = memo(function PullRequestCard({
  isAiActive,
  canExpand,
  highlighted,
  position,
  setSize,
  item,
  aiCard,
  onExpand,
}: PullRequestCardProps) {
  const tone = cardTone(item);
  const expand = (event: MouseEvent<HTMLElement>) => onExpand(item.id, event.currentTarget);
  const roving = useCardRoving();
  // The controls in arrow order: the title first, then the buttons of the top row.
  const order = canExpand ? { title: 0, expand: 1, github: 2 } : { title: -1, expand: -1, github: 0 };
  const stop = (index: number) => ({
    "data-card-control": String(index),
    tabIndex: index === roving.active ? 0 : -1,
    "aria-describedby": cardKeysHintId,
  });
  return (
    <article
      ref={roving.card}
      {...roving.handlers}
      id={dashboardCardDomId(item.id)}
      aria-posinset={position}
      aria-setsize={setSize}
      data-pull-request-id={item.id}
      data-tone={tone}
      data-highlighted={highlighted ? "" : undefined}
      aria-label={`${item.repository} #${item.number}`}
      className={mergeClassNames(
        "flex flex-col gap-3 rounded-xl border p-5 transition-shadow",
        tone === "you" && "border-indigo-200 bg-indigo-50/60",
        tone === "author" && "border-teal-200 bg-teal-50/60",
        tone === "plain" && "border-border bg-card",
        highlighted && "ring-2 ring-violet-500 ring-offset-2",
      )}
    >
      <div className="flex flex-wrap items-center justify-between gap-2">
        <div className="flex min-w-0 items-center gap-2">
          <Avatar
            login={item.authorLogin}
            avatarUrl={item.authorAvatarUrl}
            title={`Opened by ${formatActorLabel(item.authorName, item.authorLogin)}`}
            className="size-6 text-[10px]"
          />
          <span className="sr-only">{`Opened by ${formatActorLabel(item.authorName, item.authorLogin)}`}</span>
          {item.turnInferred && item.waitingOn === "you" ? (
            <span className="rounded-full border border-indigo-200 bg-indigo-100 px-2 py-0.5 text-xs font-medium text-indigo-700">
              Your move
            </span>
          ) : null}
          {item.turnInferred && item.waitingOn === "author" ? (
            <span className="rounded-full border border-teal-200 bg-teal-100 px-2 py-0.5 text-xs font-medium text-teal-700">
              Waiting on author
            </span>
          ) : null}
          {/* The wait's urgency in words, whoever worked out the turn: colour alone says nothing to some. */}
          {item.waitingUrgency !== "none" ? (
            <span
              data-urgency={item.waitingUrgency}
              className="inline-flex items-center gap-1 rounded-full border border-amber-200 bg-amber-50 px-2 py-0.5 text-xs font-medium text-amber-700"
            >
              <Clock className="size-3" aria-hidden="true" />
              {`${item.waitingUrgency === "overdue" ? "stalled" : "aging"} ${item.waitingAge} · on ${item.waitingOn}`}
            </span>
          ) : null}
        </div>
        <div className="flex items-center gap-2 text-xs text-muted-foreground">
          <span>{`${item.repository} #${item.number}`}</span>
          {dot}
          <span>{`active ${item.updatedAt}`}</span>
          {canExpand ? (
            <button
              type="button"
              {...stop(order.expand)}
              aria-label={`Expand ${item.repository} #${item.number} details`}
              title="Expand details"
              onClick={expand}
              className={mergeClassNames(
                "inline-flex size-7 items-center justify-center rounded-md border border-border bg-background hover:bg-muted hover:text-foreground",
                focusRing,
              )}
            >
              <Maximize2 className="size-3.5" aria-hidden="true" />
            </button>
          ) : null}
          <OpenOnGithubLink item={item} {...stop(order.github)} />
        </div>
      </div>
      {canExpand ? (
        <button
          type="button"
          {...stop(order.title)}
          onClick={expand}
          className={mergeClassNames(
            "max-w-full self-start rounded-md text-left text-base font-semibold wrap-anywhere hover:underline",
            focusRing,
          )}
        >
          {item.title}
        </button>
      ) : (
        <h2 className="text-base font-semibold wrap-anywhere">{item.title}</h2>
      )}
      {aiCard ? (
        <div className="flex min-w-0 flex-col gap-3 wrap-anywhere">
          <p className="text-sm">{aiCard.summary}</p>
          <div className="grid gap-3 sm:grid-cols-2">
            <div className="rounded-lg border border-violet-200 bg-violet-50/70 p-3">
              <div className="mb-1 flex items-center gap-1 text-xs font-medium text-violet-700">
                <Sparkles className="size-3" aria-hidden="true" />
                Since you looked
              </div>
              <p className="text-sm">{aiCard.sinceYouLooked}</p>
            </div>
            <div className="rounded-lg border border-border bg-background p-3">
              <div className="mb-1 text-xs font-medium text-muted-foreground">What's next</div>
              <p className="text-sm">{aiCard.nextAction}</p>
            </div>
          </div>
        </div>
      ) : isAiActive ? (
        <p className="text-sm text-muted-foreground italic">
          No AI brief for this PR yet. Background updates will summarize it after the next sync.
        </p>
      ) : null}
      <CardFacts item={item} />
    </article>
  );
});
