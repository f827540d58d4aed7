import { Database, Download } from "lucide-react";
import { Button } from "../kit";
import { ErrorBox, NoticePanel, RetryButton, SettingsCard, Spinner, SuccessLine } from "./settings-parts";
import { failureSentence } from "../../edge/errors";
import { useCreateBackup } from "./settings-queries";

const backupFailedText = "Could not create the backup.";

export function BackupCard() {
  const backup = useCreateBackup();
  // Busy, not disabled: a disabled button would drop the keyboard's focus to the page.
  const create = () => (backup.isPending ? undefined : backup.mutate());

  return (
    <SettingsCard
      icon={Database}
      label="Data & backup"
      heading="SQLite backup"
      description="Create a plain SQLite backup of the local reviewer database. This does not include your GitHub token, which is stored separately from the reviewer database."
      action={
        <Button type="button" variant="outline" aria-disabled={backup.isPending || undefined} onClick={create}>
          {backup.isPending ? <Spinner /> : <Download aria-hidden="true" />}
          Create backup
        </Button>
      }
    >
      <NoticePanel>
        This SQLite backup is not encrypted. It can contain repository names, PR titles, comments, review activity, and
        your local board state. You are responsible for storing it safely.
      </NoticePanel>
      {backup.isError ? (
        <ErrorBox message={failureSentence(backup.error, backupFailedText)}>
          <RetryButton pending={backup.isPending} onClick={create} />
        </ErrorBox>
      ) : null}
      {backup.isSuccess ? (
        <SuccessLine>
          Created {backup.data.filename}
          {backup.data.path ? (
            <>
              {" at "}
              <span className="font-mono text-xs break-all">{backup.data.path}</span>
            </>
          ) : (
            "."
          )}
        </SuccessLine>
      ) : null}
    </SettingsCard>
  );
}
