import { FileSearch, Funnel, KeyRound, Layers, ShieldCheck, type LucideIcon } from "lucide-react";

export type PreviewKind = "dashboard" | "board" | "review" | "security" | "setup";

export interface IntroSlide {
  title: string;
  body: string;
  facts: readonly string[];
  icon: LucideIcon;
  preview: PreviewKind;
}

export const introSlides: readonly IntroSlide[] = [
  {
    title: "An AI dashboard for the pull requests you review",
    body: "Kestrova pulls the pull requests you are responsible for onto one board and tracks whose turn each one is on, so you can see where to spend your attention without opening every GitHub tab.",
    facts: [
      "Cards show whether each PR is your move, waiting on the author, or stalled.",
      "An optional AI layer summarizes what changed and what to do next.",
      "Open a PR for a Codex review, discussion context, or the full GitHub page.",
    ],
    icon: Layers,
    preview: "dashboard",
  },
  {
    title: "A GitHub search filter defines your board",
    body: "The board filter is a GitHub search query. Every pull request it matches is on your board; everything else stays out. It is the single scope for the whole app.",
    facts: [
      "Starts with is:open user-review-requested:@me \u2014 the PRs awaiting your review.",
      "Edit it any time to widen or narrow what you are responsible for.",
      "The dashboard, the detail view, and the AI all read from this one filter.",
    ],
    icon: Funnel,
    preview: "board",
  },
  {
    title: "Review code with Codex and keep the GitHub conversation",
    body: "Open a pull request's Code review tab to review its checked-out worktree. Codex is the only supported code-review engine for now.",
    facts: [
      "Select Run review to generate a review on demand.",
      "Optionally turn on Review cards in background to generate a fresh review after every code change.",
      "Existing GitHub review comments stay visible alongside Codex findings.",
    ],
    icon: FileSearch,
    preview: "review",
  },
  {
    title: "Your token stays on this machine",
    body: "Use a read-only GitHub token scoped to the repositories you choose. The desktop app keeps the saved token in an encrypted vault on this machine and never hands it back to the browser.",
    facts: [
      "Token is never returned to the browser after saving.",
      "Token is not stored in the SQLite cache.",
      "The app only needs read access to your pull requests.",
    ],
    icon: ShieldCheck,
    preview: "security",
  },
  {
    title: "A few details start your board",
    body: "Enter a read-only token, the repositories to track, and your GitHub username. The app applies a default board filter and syncs matching pull requests into the local cache.",
    facts: [
      "Token: fine-grained personal access token preferred.",
      "Repositories: comma-separated owner/repo names.",
      "Username: classifies which pull requests are your turn.",
      "AI is optional \u2014 connect a provider later in Settings, or skip it.",
    ],
    icon: KeyRound,
    preview: "setup",
  },
];
