// What the AI cache operations take from outside: the database, the AI
// settings reader and provider resolution, the structured call, the GitHub
// settings and credentials, the board-scope check, the mirror reads and the
// clock. Tests hand in fakes; the data-layer module binds the page's own.

import type { GithubCredentials } from "../../store/vault";
import type { DiffFile } from "../../github/source";
import type { Database } from "../../store/database";
import type { PullRequestRow } from "../../store/read-models/queries";
import type { BoardSettings } from "../../store/read-models/scope";
import type { BriefCommit, BriefThread, ThreadCodeContext } from "../brief/types";
import type { AiSettings } from "../settings";
import type { AiProviderConfig, StructuredCallRequest } from "../types";

export type { AiProviderConfig, AiSettings, StructuredCallRequest };

/** The git-mirror reads of the brief, over a mirror handle it only hands back. Each answers nothing rather than failing when git cannot help. */
export interface BriefMirrorReads<Mirror = unknown> {
  prepareMirror(row: PullRequestRow, credentials: GithubCredentials): Promise<Mirror | null>;
  loadThreadCodeContext(mirror: Mirror, threads: readonly BriefThread[]): Promise<ThreadCodeContext[] | undefined>;
  loadCommitContext(mirror: Mirror): Promise<BriefCommit[] | undefined>;
  listChangedFiles(
    database: Database,
    row: PullRequestRow,
    credentials: GithubCredentials,
    mirror: Mirror | null,
  ): Promise<DiffFile[] | null | undefined>;
}

export interface AiCacheEnvironment {
  database(): Promise<Database>;
  readAiSettings(database: Database): Promise<AiSettings>;
  isAiActive(settings: AiSettings): boolean;
  /** Fails with "AI mode is not enabled. Turn it on in Settings." when AI cannot be used. */
  resolveAiProviderConfig(database: Database): Promise<AiProviderConfig>;
  runStructuredCall(config: AiProviderConfig, request: StructuredCallRequest): Promise<unknown>;
  readGithubSettings(database: Database): Promise<BoardSettings>;
  /** Undefined without repositories; fails with its own sentence without a token. */
  loadGithubCredentials(database: Database): Promise<GithubCredentials | undefined>;
  assertPullRequestInBoardScope(database: Database, pullRequestId: string, filter?: string): Promise<void>;
  /** Absent until git mirrors exist: the brief then reads GitHub's list of changed files. */
  mirrors?: BriefMirrorReads;
  /** GitHub's list of changed files; undefined when GitHub does not know the pull request. */
  listGithubChangedFiles(credentials: GithubCredentials, row: PullRequestRow): Promise<DiffFile[] | undefined>;
  /** Milliseconds since the epoch. */
  now(): number;
}
