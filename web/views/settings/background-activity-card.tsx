import { useQuery } from "@tanstack/react-query";
import { Radio } from "lucide-react";
import { pageHost } from "../../edge/shell";
import { setRunInBackground, useRunInBackground } from "../../client-state/run-in-background";
import { failureSentence } from "../../edge/errors";
import { autostartEnabledQuery } from "../../hooks/queries";
import { useSetAutostart } from "./settings-queries";
import { LoadFailure, SettingSwitchRow, SettingsCard } from "./settings-parts";

const loadFailedText = "Could not read whether Kestrova starts at login.";
const changeFailedText = "Could not change whether Kestrova starts at login.";

export function BackgroundActivityCard() {
  const runInBackground = useRunInBackground();
  const desktop = pageHost.available();
  const autostart = useQuery(autostartEnabledQuery());
  const change = useSetAutostart();

  return (
    <SettingsCard
      icon={Radio}
      label="Background activity"
      heading="Sync while the window is closed"
      description="By default, closing the window tucks Kestrova into the menu-bar tray instead of quitting, so it keeps syncing GitHub in the background. The tray menu shows the sync status and can reopen the app or quit for real."
    >
      <div className="rounded-lg border [&>*+*]:border-t">
        <SettingSwitchRow
          title="Keep running in background"
          description="Hide to the tray when the window closes. Turn off to quit Kestrova when its window closes."
          checked={runInBackground}
          onChange={setRunInBackground}
        />
        <SettingSwitchRow
          title="Launch at login"
          description="Start Kestrova automatically when you sign in, so it is already syncing before you open it."
          checked={autostart.data === true}
          disabled={!desktop || autostart.isPending || change.isPending}
          pending={change.isPending}
          error={change.isError ? failureSentence(change.error, changeFailedText) : undefined}
          onChange={(next) => change.mutate(next)}
        />
      </div>
      {autostart.isError ? (
        <LoadFailure
          message={failureSentence(autostart.error, loadFailedText)}
          refetching={autostart.isFetching}
          onRetry={() => void autostart.refetch()}
        />
      ) : null}
    </SettingsCard>
  );
}
