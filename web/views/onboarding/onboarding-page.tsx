// "/onboarding": five intro slides, then the GitHub setup step. The same page
// serves a first run, a returning user whose token is missing, and a user who
// only wants to see the slides again.
import { useQuery } from "@tanstack/react-query";
import { Link, useNavigate } from "@tanstack/react-router";
import { ArrowLeft, ArrowRight, KeyRound } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { mergeClassNames } from "../../edge/class-names";
import { githubSettingsQuery, onboardingStateQuery } from "../../hooks/queries";
import { defaultBoardFilter, getBoardFilter, setBoardFilter } from "../../client-state/board-filter";
import type { OnboardingState } from "../../store/settings";
import { Button, Separator } from "../kit";
import { failureSentence } from "../../edge/errors";
import { GithubConnectionForm } from "../settings/github-connection-form";
import { introSlides } from "./intro-slides";
import { OnboardingErrorLine, OnboardingFrame } from "./onboarding-frame";
import { useSaveOnboardingState } from "./onboarding-queries";
import { OnboardingPreview } from "./onboarding-preview";
import { TokenGuidanceCard } from "./token-guidance-card";

const loadFailedText = "Could not load the onboarding state.";
const settingsFailedText = "Could not load the GitHub settings.";
const saveFailedText = "Could not save the onboarding state.";

type Mode = "slides" | "setup";

/** The state to store, with only the fields that have a value. */
function nextState(fields: { introSkippedAt?: string; completedAt?: string }): OnboardingState {
  return {
    version: 1,
    ...(fields.completedAt === undefined ? {} : { completedAt: fields.completedAt }),
    ...(fields.introSkippedAt === undefined ? {} : { introSkippedAt: fields.introSkippedAt }),
  };
}

export function OnboardingPage() {
  const navigate = useNavigate();
  const onboarding = useQuery(onboardingStateQuery());
  const github = useQuery(githubSettingsQuery());
  const skip = useSaveOnboardingState();
  const complete = useSaveOnboardingState();
  const [mode, setMode] = useState<Mode>("slides");
  const [index, setIndex] = useState(0);
  // The control that moved the user on is gone: the next step's first field
  // (or the next slide's forward button) takes the focus.
  const setupSection = useRef<HTMLElement>(null);
  const [movedToSetup, setMovedToSetup] = useState(false);
  useEffect(() => {
    if (mode === "setup" && movedToSetup) setupSection.current?.querySelector<HTMLElement>("input")?.focus();
  }, [mode, movedToSetup]);
  const forwardButton = useRef<HTMLButtonElement>(null);
  const toSetup = () => {
    setMovedToSetup(true);
    setMode("setup");
  };

  const state = onboarding.data;
  const completed = state?.completedAt !== undefined;
  const tokenConfigured = github.data?.tokenConfigured === true;
  const tokenProblem = tokenConfigured ? undefined : github.data?.tokenProblem;
  // Someone who set Kestrova up before: the intro is not theirs to see again.
  // Decided once the state has loaded: a first run that saves its repositories
  // (and then waits on a username choice) is still a first run.
  const returningNow = completed || (github.data?.repositories.length ?? 0) > 0 || tokenProblem !== undefined;
  const [returningAtLoad, setReturningAtLoad] = useState<boolean | undefined>(undefined);
  if (returningAtLoad === undefined && state !== undefined && github.data !== undefined) {
    setReturningAtLoad(returningNow);
  }
  const returning = (returningAtLoad ?? returningNow) || tokenProblem !== undefined;

  // A user past the intro without a token goes straight to the setup; decided
  // while rendering, and never undone, so a token saved there keeps the step.
  if (
    mode === "slides" &&
    state !== undefined &&
    !github.isLoading &&
    (returning || state.introSkippedAt !== undefined) &&
    !tokenConfigured
  ) {
    setMode("setup");
  }

  const skipIntro = async () => {
    try {
      await skip.mutateAsync(nextState({ introSkippedAt: new Date().toISOString(), completedAt: state?.completedAt }));
      toSetup();
    } catch {
      // Shown by the error line; the slides stay.
    }
  };

  // Awaited by the form, which shows a failure here as its own failure too.
  const completeSetup = async () => {
    await complete.mutateAsync(
      nextState({ introSkippedAt: state?.introSkippedAt, completedAt: new Date().toISOString() }),
    );
    if (getBoardFilter().trim() === "") setBoardFilter(defaultBoardFilter);
    await navigate({ to: "/" });
  };

  if ((onboarding.isLoading || github.isLoading) && mode === "slides") return <OnboardingFrame />;

  if (mode === "setup") {
    return (
      <OnboardingFrame
        title={returning ? "Reconnect GitHub" : "First run setup"}
        action={
          returning ? (
            <Button asChild variant="outline" size="sm">
              <Link to="/settings">Back to settings</Link>
            </Button>
          ) : undefined
        }
      >
        <div className="grid grid-cols-[minmax(0,1fr)_320px] items-start gap-5 px-[30px] py-6">
          <section ref={setupSection} className="flex flex-col gap-4 rounded-xl border bg-background p-5">
            <div className="flex items-center gap-3">
              <span className="flex size-9 items-center justify-center rounded-lg bg-primary text-primary-foreground">
                <KeyRound className="size-4" aria-hidden="true" />
              </span>
              <span className="text-xs font-medium text-muted-foreground">
                {returning ? "Token re-entry" : "Local GitHub access"}
              </span>
            </div>
            <h1 className="text-xl font-semibold">
              {returning ? "Re-enter your GitHub token" : "Connect the repositories you review"}
            </h1>
            <p className="text-sm text-muted-foreground">
              {tokenProblem !== undefined
                ? "The saved token cannot be read, so the app lost its GitHub access; why is said at the token field. Your repositories and username are still configured \u2014 paste a new read-only token to resume syncing."
                : returning
                  ? "The saved token is missing from the local encrypted vault, so the app lost its GitHub access. Your repositories and username are still configured \u2014 paste a new read-only token to resume syncing."
                  : "The desktop app saves your token in a local encrypted vault and never returns it after saving. Repository settings are stored in local app config."}
            </p>
            <Separator />
            {github.isError ? (
              <OnboardingErrorLine
                message={failureSentence(github.error, settingsFailedText)}
                retryDisabled={github.isFetching}
                onRetry={() => void github.refetch()}
              />
            ) : null}
            {onboarding.isError ? (
              <OnboardingErrorLine
                message={failureSentence(onboarding.error, loadFailedText)}
                retryDisabled={onboarding.isFetching}
                onRetry={() => void onboarding.refetch()}
              />
            ) : null}
            {complete.isError ? (
              <OnboardingErrorLine
                message={failureSentence(complete.error, saveFailedText)}
                retryDisabled={complete.isPending}
                onRetry={() => void completeSetup().catch(() => undefined)}
              />
            ) : null}
            <GithubConnectionForm
              settings={github.data}
              advancedInDisclosure
              submitLabel="Save and sync"
              successMessage="GitHub settings saved. Opening your dashboard."
              onSaved={completeSetup}
              holdForIgnored
            />
          </section>
          <TokenGuidanceCard apiBaseUrl={github.data?.apiBaseUrl} />
        </div>
      </OnboardingFrame>
    );
  }

  const slide = introSlides[index]!;
  const last = index === introSlides.length - 1;
  const SlideIcon = slide.icon;
  const forward = () => {
    if (!last) setIndex(index + 1);
    else if (completed) void navigate({ to: "/" });
    else toSetup();
  };

  return (
    <OnboardingFrame
      action={
        completed ? (
          <Button asChild variant="ghost" size="sm">
            <Link to="/settings">Back to settings</Link>
          </Button>
        ) : (
          <Button variant="ghost" size="sm" disabled={skip.isPending} onClick={() => void skipIntro()}>
            Skip intro
          </Button>
        )
      }
    >
      <div className="grid grid-cols-[minmax(0,1fr)_340px] items-start gap-5 px-[30px] py-6">
        <section className="flex flex-col gap-4 rounded-xl border bg-background p-6">
          {onboarding.isError ? (
            <OnboardingErrorLine
              message={failureSentence(onboarding.error, loadFailedText)}
              retryDisabled={onboarding.isFetching}
              onRetry={() => void onboarding.refetch()}
            />
          ) : null}
          {skip.isError ? (
            <OnboardingErrorLine
              message={failureSentence(skip.error, saveFailedText)}
              retryDisabled={skip.isPending}
              onRetry={() => void skipIntro()}
            />
          ) : null}
          <div className="flex items-center gap-2 text-xs font-medium text-muted-foreground">
            <span className="flex size-8 items-center justify-center rounded-lg bg-muted text-foreground">
              <SlideIcon className="size-4" aria-hidden="true" />
            </span>
            Step {index + 1} of {introSlides.length}
          </div>
          <h1 className="text-2xl font-semibold tracking-tight">{slide.title}</h1>
          <p className="text-sm text-muted-foreground">{slide.body}</p>
          <ul className="flex list-disc flex-col gap-1.5 pl-5 text-sm">
            {slide.facts.map((fact) => (
              <li key={fact}>{fact}</li>
            ))}
          </ul>
          <div className="mt-2 flex items-center justify-between gap-3">
            <div role="group" aria-label="Slide progress" className="flex items-center gap-1.5">
              {introSlides.map((item, dot) => (
                <span
                  key={item.title}
                  aria-current={dot === index ? "step" : undefined}
                  className={mergeClassNames(
                    "size-2 rounded-full border border-foreground/30",
                    dot === index && "bg-foreground",
                  )}
                />
              ))}
            </div>
            <div className="flex items-center gap-2">
              <Button
                variant="outline"
                disabled={index === 0}
                onClick={() => {
                  // "Back" is disabled on the first slide, so it cannot keep the focus there.
                  if (index === 1) forwardButton.current?.focus();
                  setIndex(index - 1);
                }}
              >
                <ArrowLeft aria-hidden="true" />
                Back
              </Button>
              <Button ref={forwardButton} onClick={forward}>
                {last ? (completed ? "Done" : "Continue") : "Next"}
                <ArrowRight aria-hidden="true" />
              </Button>
            </div>
          </div>
        </section>
        <OnboardingPreview kind={slide.preview} />
      </div>
    </OnboardingFrame>
  );
}
