// The right-hand card of each intro slide: a small picture of what the slide describes.
import { Database, KeyRound, Layers, MessageSquare, Sparkles } from "lucide-react";
import type { ReactNode } from "react";
import type { PreviewKind } from "./intro-slides";

function PreviewCard({ title, pill, children }: { title: string; pill?: ReactNode; children: ReactNode }) {
  return (
    <section aria-label={title} className="flex flex-col gap-3 rounded-xl border bg-background p-4 text-sm">
      <div className="flex items-center justify-between gap-2">
        <h2 className="text-sm font-semibold">{title}</h2>
        {pill}
      </div>
      {children}
    </section>
  );
}

function Row({ label, note }: { label: string; note: string }) {
  return (
    <div className="flex items-center justify-between gap-3 rounded-md border px-3 py-2">
      <span className="truncate">{label}</span>
      <span className="shrink-0 text-xs text-muted-foreground">{note}</span>
    </div>
  );
}

export function OnboardingPreview({ kind }: { kind: PreviewKind }) {
  switch (kind) {
    case "dashboard":
      return (
        <PreviewCard title="Preview: your dashboard">
          <div className="flex flex-col gap-1.5 rounded-lg border border-indigo-200 bg-indigo-50 p-3">
            <span className="w-fit rounded-full bg-indigo-600 px-2 py-0.5 text-xs font-medium text-white">
              Your move
            </span>
            <span className="text-xs text-muted-foreground">owner/repo #124</span>
            <span className="font-medium">Normalize review request payloads</span>
            <span className="flex items-center gap-1.5 text-xs">
              <Sparkles className="size-3.5" aria-hidden="true" />
              AI: two new commits address your last review.
            </span>
            <span className="text-xs text-muted-foreground">
              +82 {"\u2212"}14 {"\u00b7"} 2 new commits {"\u00b7"} 1 thread resolved
            </span>
          </div>
          <div className="flex flex-col gap-1 rounded-lg border p-3">
            <span className="text-xs font-medium">Detail view</span>
            <span className="text-xs text-muted-foreground">Whose turn it is and why</span>
            <span className="text-xs text-muted-foreground">Full PR activity</span>
            <span className="text-xs text-muted-foreground">Open in GitHub</span>
          </div>
        </PreviewCard>
      );
    case "board":
      return (
        <PreviewCard title="Board filter">
          <code className="rounded-md border bg-muted px-3 py-2 font-mono text-xs">
            is:open user-review-requested:@me
          </code>
          <Row label="Normalize review request payloads" note="your move" />
          <Row label="Cache status check rollups" note="waiting on author" />
          <p className="text-xs text-muted-foreground">Only pull requests the filter matches reach the board.</p>
        </PreviewCard>
      );
    case "review":
      return (
        <PreviewCard
          title="Code review"
          pill={<span className="rounded-full border px-2 py-0.5 text-xs font-medium">Codex only</span>}
        >
          <div className="flex flex-col gap-2 rounded-lg border p-3">
            <span className="text-xs font-medium">Codex review</span>
            <span className="flex w-fit items-center gap-1.5 rounded-full bg-primary px-2.5 py-1 text-xs font-medium text-primary-foreground">
              <Sparkles className="size-3.5" aria-hidden="true" />
              Run review
            </span>
            <span className="text-xs text-muted-foreground">Optional background reviews run after code changes.</span>
          </div>
          <div className="flex flex-col gap-2 rounded-lg border p-3">
            <span className="flex items-center gap-1.5 text-xs font-medium">
              <MessageSquare className="size-3.5" aria-hidden="true" />
              Review conversations
            </span>
            <Row label="Existing reviewer comment" note="GitHub" />
            <Row label="Generated finding" note="Codex" />
          </div>
        </PreviewCard>
      );
    case "security":
      return (
        <PreviewCard title="Local storage boundary">
          {[
            { icon: KeyRound, label: "GitHub token", value: "Encrypted local vault" },
            { icon: Layers, label: "Repository list", value: "Local app config" },
            { icon: Database, label: "PR cache and board state", value: "Local SQLite cache" },
          ].map(({ icon: Icon, label, value }) => (
            <div key={label} className="flex items-center gap-3 rounded-lg border p-3">
              <Icon className="size-4 shrink-0" aria-hidden="true" />
              <div className="flex min-w-0 flex-col">
                <span className="text-xs font-medium">{label}</span>
                <span className="text-xs text-muted-foreground">{value}</span>
              </div>
            </div>
          ))}
        </PreviewCard>
      );
    case "setup":
      return (
        <PreviewCard title="Setup checklist">
          <Row label="Read-only GitHub token" note="required" />
          <Row label="Repositories to track" note="required" />
          <Row label="Your GitHub username" note="recommended" />
          <Row label="AI provider" note="optional" />
        </PreviewCard>
      );
  }
}
