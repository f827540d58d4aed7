import * as Popover from "@radix-ui/react-popover";
import { Check, ChevronDown, X } from "lucide-react";
import { useState } from "react";
import { mergeClassNames } from "../../edge/class-names";
import { Button } from "../kit";
import { labelTooltip, turnFilters, type DashboardCounts, type LabelOption, type TurnFilter } from "./board-view";
import { PopoverPanel, SearchField } from "./search-field";
import { focusRing, LabelChip } from "./chips";

export interface DashboardFilterBarProps {
  turnFilter: TurnFilter;
  labelOptions: readonly LabelOption[];
  metrics: DashboardCounts;
  selectedKeys: readonly string[];
  onTurnFilter: (filter: TurnFilter) => void;
  onToggleLabel: (key: string) => void;
  onClearLabels: () => void;
}

/** The label button's accessible name: what it does, and what is selected. */
export function labelFilterButtonName(options: readonly LabelOption[], selectedKeys: readonly string[]): string {
  if (selectedKeys.length === 0) return "Filter by label";
  const names = selectedKeys.map((key) => options.find((option) => option.key === key)?.name ?? key);
  return `Filter by label, ${selectedKeys.length} selected: ${names.join(", ")}`;
}

/** "Label", the one selected name, or the first name and "+<others>". */
export function labelFilterButtonText(options: readonly LabelOption[], selectedKeys: readonly string[]): string {
  if (selectedKeys.length === 0) return "Label";
  const first = options.find((option) => option.key === selectedKeys[0])?.name ?? selectedKeys[0];
  return selectedKeys.length === 1 ? `${first}` : `${first} +${selectedKeys.length - 1}`;
}

function LabelFilter({
  labelOptions,
  selectedKeys,
  onToggleLabel,
  onClearLabels,
}: Omit<DashboardFilterBarProps, "turnFilter" | "metrics" | "onTurnFilter">) {
  const [search, setSearch] = useState("");
  const [open, setOpen] = useState(false);
  const needle = search.trim().toLocaleLowerCase();
  const shown = labelOptions.filter((option) => option.name.toLocaleLowerCase().includes(needle));
  const selected = new Set(selectedKeys);
  const hasSelection = selectedKeys.length > 0;
  return (
    <Popover.Root
      open={open}
      onOpenChange={(next) => {
        setOpen(next);
        // Each opening starts with the whole list.
        if (!next) setSearch("");
      }}
    >
      <Popover.Trigger asChild>
        <Button
          type="button"
          size="sm"
          variant={hasSelection ? "default" : "outline"}
          aria-label={labelFilterButtonName(labelOptions, selectedKeys)}
        >
          {labelFilterButtonText(labelOptions, selectedKeys)}
          {hasSelection ? (
            <span className="rounded-full bg-background/20 px-1.5 text-[10px] leading-4">{selectedKeys.length}</span>
          ) : null}
          <ChevronDown className="size-3.5" aria-hidden="true" />
        </Button>
      </Popover.Trigger>
      <PopoverPanel title="Filter by label">
        <SearchField
          value={search}
          onChange={(event) => setSearch(event.target.value)}
          placeholder="Filter labels"
          aria-label="Search labels"
        />
        {labelOptions.length === 0 ? (
          <p className="text-xs text-muted-foreground">No labels are visible on these dashboard cards.</p>
        ) : shown.length === 0 ? (
          <p className="text-xs text-muted-foreground">No labels match that search.</p>
        ) : (
          <ul className="flex max-h-[18rem] flex-col gap-0.5 overflow-y-auto">
            {shown.map((option) => {
              const isSelected = selected.has(option.key);
              return (
                <li key={option.key}>
                  <button
                    type="button"
                    aria-pressed={isSelected}
                    title={labelTooltip(option)}
                    onClick={() => onToggleLabel(option.key)}
                    className={mergeClassNames(
                      "flex w-full items-center gap-2 rounded-lg px-2 py-1 text-left hover:bg-muted",
                      focusRing,
                    )}
                  >
                    <Check
                      className={mergeClassNames("size-3.5 shrink-0", !isSelected && "invisible")}
                      aria-hidden="true"
                    />
                    <LabelChip label={option} />
                    <span className="ml-auto text-xs text-muted-foreground">{option.count}</span>
                  </button>
                </li>
              );
            })}
          </ul>
        )}
        {hasSelection ? (
          <Button type="button" variant="ghost" size="sm" className="self-start" onClick={onClearLabels}>
            Clear label filters
          </Button>
        ) : null}
      </PopoverPanel>
    </Popover.Root>
  );
}

export function DashboardFilterBar(props: DashboardFilterBarProps) {
  const { turnFilter, metrics, selectedKeys, onTurnFilter, onClearLabels } = props;
  return (
    <div
      className="flex flex-wrap items-center gap-2 rounded-xl border border-border bg-card px-4 py-3 shadow-panel"
      role="group"
      aria-label="Dashboard filter"
    >
      <span className="text-xs font-medium text-muted-foreground">Showing</span>
      {turnFilters.map((filter) => (
        <Button
          key={filter.id}
          id={filter.id}
          type="button"
          size="sm"
          variant={filter.id === turnFilter ? "default" : "outline"}
          aria-pressed={filter.id === turnFilter}
          onClick={() => onTurnFilter(filter.id)}
        >
          {`${filter.label} · ${metrics[filter.metric]}`}
        </Button>
      ))}
      <LabelFilter {...props} />
      {selectedKeys.length > 0 ? (
        <Button
          type="button"
          variant="outline"
          size="icon-sm"
          aria-label="Clear label filters"
          title="Clear label filters"
          onClick={onClearLabels}
        >
          <X className="size-3.5" aria-hidden="true" />
        </Button>
      ) : null}
    </div>
  );
}
