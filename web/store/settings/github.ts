// The GitHub connection: the watched repositories, the viewer, the API base
// URL, and the token, which lives in the vault and never in the database.

import { normalizeApiBaseUrl, parseRepositoryList } from "./github-connection";
import { trimmedText, type SettingsEnvironment } from "./environment";
import type { HostCall } from "../../edge/shell";
import {
  getSetting,
  githubSettingsKey,
  readGithubSettings,
  writeGithubSettings,
  type GithubApiBaseListener,
  type GithubSettings,
} from "./store";
import type { Database } from "../database";
import { UnreadableVaultError } from "../vault";
import { readRecordedLogin } from "./viewer";

export const repositoryRequiredMessage = "At least one GitHub repository is required.";
export const tokenRequiredMessage = "A GitHub token is required.";

export interface GithubSettingsInput {
  readonly token?: string;
  /** Repository names separated by commas. */
  readonly repositories: string;
  readonly viewerLogin?: string;
  /** Keep `viewerLogin` even though it is not the token's login. */
  readonly confirmViewerLogin?: boolean;
  readonly apiBaseUrl?: string;
}

export interface GithubSettingsStatus {
  readonly repositories: string[];
  readonly viewerLogin?: string;
  /** The user chose to keep a `viewerLogin` that is not the token's login. */
  readonly viewerLoginConfirmed?: boolean;
  /** The login GitHub named for the token at the last sync, when one recorded it. */
  readonly tokenLogin?: string;
  readonly apiBaseUrl?: string;
  readonly tokenConfigured: boolean;
  readonly storage: "stronghold";
  /** Why a saved token cannot be read and what to do, when the vault does not open. */
  readonly tokenProblem?: string;
}

export interface GithubSettingsOperations {
  getDesktopGithubSettingsStatus(): Promise<GithubSettingsStatus>;
  saveDesktopGithubSettings(input: GithubSettingsInput): Promise<GithubSettingsStatus>;
  clearDesktopGithubToken(): Promise<GithubSettingsStatus>;
}

function githubStatus(
  settings: Omit<GithubSettings, "tokenStorage">,
  tokenConfigured: boolean,
  tokenLogin: string | undefined,
): GithubSettingsStatus {
  return {
    repositories: [...settings.repositories],
    ...(settings.viewerLogin === undefined ? {} : { viewerLogin: settings.viewerLogin }),
    ...(settings.viewerLoginConfirmed === true ? { viewerLoginConfirmed: true } : {}),
    ...(tokenLogin === undefined ? {} : { tokenLogin }),
    ...(settings.apiBaseUrl === undefined ? {} : { apiBaseUrl: settings.apiBaseUrl }),
    tokenConfigured,
    storage: "stronghold",
  };
}

/**
 * Whether a token may be in the vault: the settings say so, or there are no
 * settings at all (a new store beside the vault of an earlier one, which a
 * damaged database leaves behind).
 */
async function mayHoldToken(database: Database, settings: GithubSettings): Promise<boolean> {
  return settings.tokenConfigured || (await getSetting(database, githubSettingsKey)) === undefined;
}

/**
 * Hands the host each API base the settings name ("set_github_api_base", null
 * for the public API) once, in the order met, so a request sent after a read
 * of the settings meets the host's rule for them. A handover that fails is
 * tried again at the next read.
 */
export function githubApiBaseHandover(call: HostCall): GithubApiBaseListener {
  let handed: string | null | undefined;
  return (apiBaseUrl) => {
    const base = apiBaseUrl ?? null;
    if (base === handed) return;
    handed = base;
    call("set_github_api_base", { apiBaseUrl: base }).catch(() => {
      if (handed === base) handed = undefined;
    });
  };
}

export function createGithubSettingsOperations(environment: SettingsEnvironment): GithubSettingsOperations {
  const { vault } = environment;
  const changed = () => environment.onGithubSettingsChanged?.();
  return {
    async getDesktopGithubSettingsStatus() {
      const database = await environment.database();
      const settings = await readGithubSettings(database);
      const tokenLogin = await readRecordedLogin(database);
      // The vault is consulted only when a token may be stored.
      if (!(await mayHoldToken(database, settings))) return githubStatus(settings, false, tokenLogin);
      try {
        return githubStatus(settings, Boolean(await vault.readGithubToken(database)), tokenLogin);
      } catch (error) {
        // The settings are still there to show; the token is to be replaced.
        if (!(error instanceof UnreadableVaultError)) throw error;
        return { ...githubStatus(settings, false, tokenLogin), tokenProblem: error.message };
      }
    },

    async saveDesktopGithubSettings(input) {
      const database = await environment.database();
      const repositories = parseRepositoryList(input.repositories);
      if (repositories.length === 0) throw new Error(repositoryRequiredMessage);
      const token = typeof input.token === "string" ? input.token.trim() : undefined;
      const apiBaseUrl = normalizeApiBaseUrl(input.apiBaseUrl);

      const current = await readGithubSettings(database);
      let tokenConfigured: boolean;
      if (token) {
        // Stays stored even if writing the settings below fails.
        await vault.writeGithubToken(database, token);
        tokenConfigured = true;
      } else {
        tokenConfigured = (await mayHoldToken(database, current)) && Boolean(await vault.readGithubToken(database));
      }
      if (!tokenConfigured) throw new Error(tokenRequiredMessage);

      const viewerLogin = trimmedText(input.viewerLogin);
      // A choice to keep the typed name holds for that name and that token only.
      const confirmed =
        viewerLogin !== undefined &&
        (input.confirmViewerLogin === true ||
          (!token && current.viewerLoginConfirmed === true && current.viewerLogin === viewerLogin));
      const settings: GithubSettings = {
        repositories,
        viewerLogin,
        ...(confirmed ? { viewerLoginConfirmed: true } : {}),
        apiBaseUrl,
        tokenConfigured: true,
        tokenStorage: "stronghold",
      };
      await writeGithubSettings(database, settings, new Date(environment.now()));
      changed();
      return githubStatus(settings, true, await readRecordedLogin(database));
    },

    async clearDesktopGithubToken() {
      const database = await environment.database();
      const current = await readGithubSettings(database);
      await vault.clearGithubToken(database);
      const settings: GithubSettings = {
        repositories: current.repositories,
        viewerLogin: current.viewerLogin,
        ...(current.viewerLoginConfirmed === true ? { viewerLoginConfirmed: true } : {}),
        apiBaseUrl: current.apiBaseUrl,
        tokenConfigured: false,
      };
      await writeGithubSettings(database, settings, new Date(environment.now()));
      changed();
      return githubStatus(settings, false, await readRecordedLogin(database));
    },
  };
}
