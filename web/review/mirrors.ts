// Local bare mirrors of the watched repositories: a partial clone per
// repository, the pull request's head and base fetched into it, and what the
// data layer reads from it (the diff, files at the head, the commit log).
// Every use but code review is optional: a failure warns and answers nothing.

import parseDiff from "parse-diff";
import pMap from "p-map";
import type { DiffFile } from "../github/source";
import { publicApiBaseUrl } from "../store/settings/github-connection";
import { sha256Hex } from "../edge/crypto";
import { githubAuthHeader, gitErrorMessage, gitStartFailure, type GitResult, type RunGit } from "./git";
import { isBranchName, isCommitSha, isPullNumber, joinPath, mirrorDirName, repositoryFromMirrorDirName } from "./names";

export type { DiffFile };

export interface LocalMirror {
  dir: string;
  headSha: string;
  authHeader: string;
  /** "refs/remotes/origin/<base>", when the base branch was fetched and resolves to a commit. */
  baseRange?: string;
}

/** The members of a stored pull request row the mirrors read. */
export interface MirrorPullRequestRow {
  repository_full_name: string;
  number: number;
  latest_commit_sha: string | null;
  base_ref: string | null;
}

export interface MirrorCredentials {
  token: string;
  apiBaseUrl?: string;
}

export interface MirrorEnvironment {
  runGit: RunGit;
  /** The host port is there: inside the desktop app. */
  hostAvailable(): boolean;
  /** The application data directory, as the host resolves it. */
  appDataDir(): Promise<string>;
  /** A host command; rejects with its error text. */
  hostCommand<T>(name: string, args?: Record<string, unknown>): Promise<T>;
  /** The web view's console. */
  warn(message: string, error: unknown): void;
}

async function git(env: MirrorEnvironment, args: string[], options?: Parameters<RunGit>[1]): Promise<GitResult> {
  try {
    return await env.runGit(args, options);
  } catch (error) {
    throw gitStartFailure(error);
  }
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : typeof error === "string" ? error : String(error);
}

/** Why a row cannot be mirrored, or undefined when it can. */
function rowProblem(row: MirrorPullRequestRow): string | undefined {
  if (!isPullNumber(row.number)) return `The pull request number ${String(row.number)} is not valid.`;
  if (!isCommitSha(row.latest_commit_sha)) return "The pull request head is not a commit hash.";
  return undefined;
}

// The host takes at most this many object ids in one fetch.
const fetchedBlobsPerRun = 1000;

async function mirrorsDir(env: MirrorEnvironment): Promise<string> {
  return joinPath(await env.appDataDir(), "mirrors");
}

async function ensureMirror(
  env: MirrorEnvironment,
  dir: string,
  name: string,
  repository: string,
  authHeader: string,
): Promise<void> {
  const bare = await git(env, ["-C", dir, "rev-parse", "--is-bare-repository"]);
  if (bare.code === 0 && bare.stdout.trim() === "true") return;
  const clone = () =>
    git(env, ["clone", "--bare", "--filter=blob:none", "--no-tags", `https://github.com/${repository}.git`, dir], {
      authHeader,
      skipLfs: true,
    });
  let cloned = await clone();
  if (cloned.code !== 0 && cloned.stderr.toLowerCase().includes("already exists and is not an empty directory")) {
    await env.hostCommand("remove_mirror_dir", { name });
    cloned = await clone();
  }
  if (cloned.code !== 0) throw new Error(gitErrorMessage(cloned.stderr));
}

async function ensureHead(
  env: MirrorEnvironment,
  mirror: LocalMirror,
  number: number,
  base: string | undefined,
): Promise<void> {
  const test = () => git(env, ["-C", mirror.dir, "cat-file", "-e", `${mirror.headSha}^{commit}`]);
  if ((await test()).code === 0) return;
  const refspecs = [`+refs/pull/${number}/head:refs/pull/${number}/head`];
  if (base !== undefined) refspecs.push(`+refs/heads/${base}:refs/remotes/origin/${base}`);
  const fetched = await git(env, ["-C", mirror.dir, "fetch", "--no-tags", "origin", ...refspecs], {
    authHeader: mirror.authHeader,
    skipLfs: true,
  });
  if (fetched.code !== 0) throw new Error(gitErrorMessage(fetched.stderr));
  if ((await test()).code !== 0) {
    throw new Error(
      `The pull request head commit ${mirror.headSha} is still missing after fetching. GitHub may have garbage-collected a force-pushed commit.`,
    );
  }
}

async function resolveBase(env: MirrorEnvironment, mirror: LocalMirror, base: string): Promise<string | undefined> {
  const fetched = await git(
    env,
    ["-C", mirror.dir, "fetch", "--no-tags", "origin", `+refs/heads/${base}:refs/remotes/origin/${base}`],
    {
      authHeader: mirror.authHeader,
      skipLfs: true,
    },
  );
  if (fetched.code !== 0) throw new Error(gitErrorMessage(fetched.stderr));
  const test = await git(env, [
    "-C",
    mirror.dir,
    "rev-parse",
    "--verify",
    "--quiet",
    `refs/remotes/origin/${base}^{commit}`,
  ]);
  return test.code === 0 ? `refs/remotes/origin/${base}` : undefined;
}

// The mirror is blobless: the blobs of the head's tree (and the base's, for
// the diff) are fetched by their ids here, so that a checkout, a diff or a
// show never has to reach GitHub and never carries the header.
async function fetchMissingBlobs(env: MirrorEnvironment, mirror: LocalMirror): Promise<void> {
  const listed = await git(env, [
    "-C",
    mirror.dir,
    "rev-list",
    "--objects",
    "--missing=print",
    "--no-walk",
    mirror.headSha,
    ...(mirror.baseRange !== undefined ? [mirror.baseRange] : []),
  ]);
  if (listed.code !== 0) throw new Error(gitErrorMessage(listed.stderr));
  const missing = [
    ...new Set(
      listed.stdout
        .split("\n")
        .filter((line) => line.startsWith("?"))
        .map((line) => line.slice(1).trim()),
    ),
  ];
  for (let start = 0; start < missing.length; start += fetchedBlobsPerRun) {
    const ids = missing.slice(start, start + fetchedBlobsPerRun);
    const fetched = await git(env, ["-C", mirror.dir, "fetch", "--no-tags", "origin", ...ids], {
      authHeader: mirror.authHeader,
      skipLfs: true,
    });
    if (fetched.code !== 0) throw new Error(gitErrorMessage(fetched.stderr));
  }
}

/** The pull request's mirror with its head (and base, when it can) fetched; null when there is none. */
async function prepareMirror(
  env: MirrorEnvironment,
  row: MirrorPullRequestRow,
  credentials: MirrorCredentials,
): Promise<LocalMirror | null> {
  if (!env.hostAvailable() || !row.latest_commit_sha) return null;
  const label = `${row.repository_full_name}#${row.number}`;
  try {
    // The header may only go to the host whose token it is; the mirrors
    // know only the public one.
    if (credentials.apiBaseUrl !== undefined && credentials.apiBaseUrl !== publicApiBaseUrl) {
      throw new Error("Local mirrors are only kept for repositories on github.com.");
    }
    const problem = rowProblem(row);
    if (problem) throw new Error(problem);
    const name = mirrorDirName(row.repository_full_name);
    const dir = joinPath(await mirrorsDir(env), name);
    const base = isBranchName(row.base_ref) ? row.base_ref : undefined;
    const mirror: LocalMirror = {
      dir,
      headSha: row.latest_commit_sha,
      authHeader: githubAuthHeader(credentials.token),
    };
    await ensureMirror(env, dir, name, row.repository_full_name, mirror.authHeader);
    await ensureHead(env, mirror, row.number, base);
    if (row.base_ref) {
      try {
        if (base === undefined) throw new Error(`The base branch name "${row.base_ref}" is not valid.`);
        const range = await resolveBase(env, mirror, base);
        if (range !== undefined) mirror.baseRange = range;
      } catch (error) {
        env.warn("Skipping base ref for local mirror:", error);
      }
    }
    await fetchMissingBlobs(env, mirror);
    return mirror;
  } catch (error) {
    env.warn(`Skipping local mirror for ${label}:`, error);
    return null;
  }
}

/** The file at a commit, or null when the commit has no such file. */
async function readFileAtCommit(env: MirrorEnvironment, mirror: LocalMirror, path: string): Promise<string | null> {
  const shown = await git(env, ["-C", mirror.dir, "show", `${mirror.headSha}:${path}`]);
  if (shown.code === 0) return shown.stdout;
  const lower = shown.stderr.toLowerCase();
  const pathIndex = lower.indexOf("path ");
  if (
    lower.includes("does not exist in") ||
    lower.includes("exists on disk, but not in") ||
    (pathIndex >= 0 && lower.indexOf(" does not exist", pathIndex) > pathIndex)
  ) {
    return null;
  }
  throw new Error(gitErrorMessage(shown.stderr));
}

/** The code around unresolved threads, for the brief. */
async function loadThreadCodeContext(
  env: MirrorEnvironment,
  mirror: LocalMirror,
  threads: readonly { isResolved: boolean; filePath?: string; line?: number }[],
): Promise<{ file: string; line: number; startLine?: number; content: string | null }[] | undefined> {
  const locations: { file: string; line: number }[] = [];
  const seen = new Set<string>();
  for (const thread of threads) {
    if (thread.isResolved || !thread.filePath || typeof thread.line !== "number") continue;
    const key = `${thread.filePath}\u0000${thread.line}`;
    if (seen.has(key)) continue;
    seen.add(key);
    locations.push({ file: thread.filePath, line: thread.line });
    if (locations.length === 30) break;
  }
  if (locations.length === 0) return undefined;
  try {
    const files = [...new Set(locations.map((location) => location.file))];
    const contents = new Map<string, string | null>();
    await pMap(files, async (file) => contents.set(file, await readFileAtCommit(env, mirror, file)), {
      concurrency: 4,
    });
    return locations.map(({ file, line }) => {
      const content = contents.get(file) ?? null;
      if (content === null) return { file, line, content: null };
      const lines = content.split("\n");
      if (lines.length <= 80) return { file, line, startLine: 1, content };
      const first = Math.max(1, line - 30);
      const last = Math.min(lines.length, line + 30);
      return { file, line, startLine: first, content: lines.slice(first - 1, last).join("\n") };
    });
  } catch (error) {
    env.warn("Skipping review-thread code context:", error);
    return undefined;
  }
}

/** The commits on the head and not on the base, oldest first (30 at most). */
async function loadCommitContext(
  env: MirrorEnvironment,
  mirror: LocalMirror,
): Promise<{ sha: string; author: string; date: string; subject: string; body?: string }[] | undefined> {
  if (!mirror.baseRange) return undefined;
  try {
    const log = await git(env, [
      "-C",
      mirror.dir,
      "log",
      "--no-color",
      "--reverse",
      "--max-count=30",
      logFormat,
      `${mirror.baseRange}..${mirror.headSha}`,
    ]);
    if (log.code !== 0) throw new Error(gitErrorMessage(log.stderr));
    const commits = log.stdout
      .split("\u001e")
      .filter((record) => record.trim() !== "")
      .map((record) => record.split("\u001f").map((field) => field.trim()))
      .filter(([sha]) => sha)
      .map(([sha, author = "", date = "", subject = "", body = ""]) => ({
        sha: sha!,
        author,
        date,
        subject,
        ...(body !== "" ? { body } : {}),
      }));
    return commits.length > 0 ? commits : undefined;
  } catch (error) {
    env.warn("Skipping commit context:", error);
    return undefined;
  }
}

/** What one file's patch and the whole diff may come to as they cross from the host (escaped). */
export const maxFilePatchBytes = 1 << 20;
export const maxDiffBytes = 16 << 20;
// A file's header lines ride along with its patch.
const fileHeaderBytes = 16 << 10;

/** The size `text` takes as a JSON string's content, as the host counts what crosses. */
export function crossingSize(text: string): number {
  let size = 0;
  for (let i = 0; i < text.length; i += 1) {
    const unit = text.charCodeAt(i);
    if (unit < 0x20) size += unit === 0x0a || unit === 0x0d || unit === 0x09 ? 2 : 6;
    else if (unit === 0x22 || unit === 0x5c) size += 2;
    else if (unit < 0x80) size += 1;
    else if (unit < 0x800) size += 2;
    else size += 3;
  }
  return size;
}

function diffArgs(mirror: LocalMirror, ...rest: string[]): string[] {
  return [
    "-C",
    mirror.dir,
    "-c",
    "core.quotePath=false",
    "diff",
    "--no-color",
    "--no-ext-diff",
    "--find-renames",
    ...rest,
  ];
}

interface ListedFile {
  path: string;
  oldPath?: string;
  status: string;
  additions: number;
  deletions: number;
}

// Git's status letters in the words the diff view takes from GitHub.
const listedStatus: Record<string, string> = { A: "added", D: "removed", R: "renamed", C: "copied" };

/**
 * `git diff --raw --numstat -z`: first a raw record per file,
 * ":<modes> <shas> <letter>\0<path>\0" (a rename or copy "<letter><score>\0<old>\0<new>\0"),
 * which alone says what happened to the file; then a numstat record per file,
 * "<added>\t<deleted>\t<path>\0" (a rename "<added>\t<deleted>\t\0<old>\0<new>\0").
 */
function parseChangeListing(output: string): ListedFile[] {
  const fields = output.split("\0");
  const files: ListedFile[] = [];
  const byPath = new Map<string, ListedFile>();
  for (let i = 0; i < fields.length; i += 1) {
    const field = fields[i]!;
    const raw = /^:\d+ \d+ \S+ \S+ ([A-Z])\d*$/.exec(field);
    if (raw) {
      const letter = raw[1]!;
      const twoPaths = letter === "R" || letter === "C";
      const oldPath = twoPaths ? fields[i + 1] : undefined;
      const path = fields[i + (twoPaths ? 2 : 1)] ?? "";
      i += twoPaths ? 2 : 1;
      if (path === "") continue;
      const file: ListedFile = {
        path,
        ...(oldPath !== undefined && oldPath !== path ? { oldPath } : {}),
        status: listedStatus[letter] ?? "modified",
        additions: 0,
        deletions: 0,
      };
      files.push(file);
      byPath.set(path, file);
      continue;
    }
    const counts = /^(-|\d+)\t(-|\d+)\t(.*)$/s.exec(field);
    if (!counts) continue;
    let path = counts[3]!;
    if (path === "") {
      path = fields[i + 2] ?? "";
      i += 2;
    }
    const file = byPath.get(path);
    if (!file) continue;
    const count = (text: string) => (text === "-" ? 0 : Number(text));
    file.additions = count(counts[1]!);
    file.deletions = count(counts[2]!);
  }
  return files;
}

const tooLargeFile = ({ oldPath: _old, ...file }: ListedFile): DiffFile => ({ ...file, tooLarge: true });

/** A file whose patch is over its cap keeps its name and counts, without the patch. */
function capFile(file: DiffFile, budget: { left: number }): DiffFile {
  if (file.patch === undefined) return file;
  const size = crossingSize(file.patch);
  if (size > maxFilePatchBytes || size > budget.left) {
    const { patch: _dropped, ...named } = file;
    return { ...named, tooLarge: true };
  }
  budget.left -= size;
  return file;
}

/** The files of the whole diff, each patch within its cap and all of them within the diff's. */
export function capDiffFiles(files: readonly DiffFile[]): DiffFile[] {
  const budget = { left: maxDiffBytes };
  return files.map((file) => capFile(file, budget));
}

/** A diff over its cap, read file by file, each run bounded, so no file's patch crosses whole when it is too large. */
async function mirrorDiffByFile(env: MirrorEnvironment, mirror: LocalMirror, range: string): Promise<DiffFile[]> {
  const listed = await git(env, diffArgs(mirror, "--raw", "--numstat", "-z", range), {
    maxOutputBytes: maxDiffBytes,
  });
  if (listed.outputTooLarge) throw new Error("The list of changed files is too large to show.");
  if (listed.code !== 0) throw new Error(gitErrorMessage(listed.stderr));
  const budget = { left: maxDiffBytes };
  const files: DiffFile[] = [];
  // One file at a time, in order, so the budget goes to the first files as the listing has them.
  for (const entry of parseChangeListing(listed.stdout)) {
    const bound = Math.min(maxFilePatchBytes, budget.left) + fileHeaderBytes;
    const paths = [...(entry.oldPath !== undefined ? [entry.oldPath] : []), entry.path];
    const one = await git(env, diffArgs(mirror, range, "--", ...paths.map((path) => `:(literal)${path}`)), {
      maxOutputBytes: bound,
    });
    if (one.outputTooLarge) {
      files.push(tooLargeFile(entry));
      continue;
    }
    if (one.code !== 0) throw new Error(gitErrorMessage(one.stderr));
    const parsed = parseUnifiedDiff(one.stdout);
    files.push(...(parsed.length > 0 ? parsed.map((file) => capFile(file, budget)) : [tooLargeFile(entry)]));
  }
  return files;
}

/** The pull request's diff against the merge base of its base branch; null without one. */
async function mirrorDiff(env: MirrorEnvironment, mirror: LocalMirror): Promise<DiffFile[] | null> {
  if (!mirror.baseRange) return null;
  try {
    const range = `${mirror.baseRange}...${mirror.headSha}`;
    const diff = await git(env, diffArgs(mirror, range), { maxOutputBytes: maxDiffBytes });
    if (!diff.outputTooLarge && diff.code !== 0) throw new Error(gitErrorMessage(diff.stderr));
    const files = diff.outputTooLarge
      ? await mirrorDiffByFile(env, mirror, range)
      : capDiffFiles(parseUnifiedDiff(diff.stdout));
    return files.length > 0 ? files : null;
  } catch (error) {
    env.warn("Falling back to the GitHub diff:", error);
    return null;
  }
}

async function worktreeGit(env: MirrorEnvironment, mirrorDir: string, args: string[], options?: Parameters<RunGit>[1]) {
  return git(env, ["-C", mirrorDir, ...args], options);
}

/** Checks the head out at `path`, links as plain files; fails with git's sentence. */
async function addReviewWorktree(env: MirrorEnvironment, mirror: LocalMirror, path: string): Promise<void> {
  const added = await worktreeGit(
    env,
    mirror.dir,
    ["-c", "core.symlinks=false", "worktree", "add", "--detach", path, mirror.headSha],
    { skipLfs: true },
  );
  if (added.code !== 0) throw new Error(gitErrorMessage(added.stderr));
}

function removeReviewWorktree(env: MirrorEnvironment, mirrorDir: string, path: string): Promise<GitResult> {
  return worktreeGit(env, mirrorDir, ["worktree", "remove", "--force", path]);
}

/** Anything left at `path` from an earlier run, known to git or not, goes before a new worktree. */
async function clearReviewWorktree(env: MirrorEnvironment, mirrorDir: string, path: string): Promise<void> {
  try {
    await removeReviewWorktree(env, mirrorDir, path);
    await worktreeGit(env, mirrorDir, ["worktree", "prune"]);
    await env.hostCommand("prepare_review_worktree_for_codex", { worktreePath: path, clearLeftover: true });
  } catch {
    // The addition that follows reports what is in the way.
  }
}

async function getDesktopMirrorStatus(env: MirrorEnvironment): Promise<MirrorStatus> {
  const unavailable: MirrorStatus = { gitAvailable: false, mirrors: [] };
  if (!env.hostAvailable()) return unavailable;
  let version: GitResult;
  try {
    version = await env.runGit(["--version"]);
  } catch {
    return unavailable;
  }
  const gitVersion = version.stdout.trim();
  if (version.code !== 0 || gitVersion === "") return unavailable;
  const names = await env.hostCommand<string[]>("mirror_dir_names");
  const root = await mirrorsDir(env);
  const mirrors = await pMap(
    names,
    async (name) => {
      let size = "unknown";
      try {
        const counted = await env.runGit(["-C", joinPath(root, name), "count-objects", "-v"]);
        if (counted.code === 0) size = mirrorSizeText(counted.stdout);
      } catch {
        // unknown
      }
      return { repository: repositoryFromMirrorDirName(name), size };
    },
    { concurrency: 4 },
  );
  return { gitAvailable: true, gitVersion, mirrors };
}

async function deleteDesktopMirrors(env: MirrorEnvironment): Promise<void> {
  if (!env.hostAvailable()) return;
  await env.hostCommand("delete_all_mirrors");
}

/** The mirrors bound to one environment. */
export function mirrorsOf(env: MirrorEnvironment) {
  return {
    prepareMirror: (row: MirrorPullRequestRow, credentials: MirrorCredentials) => prepareMirror(env, row, credentials),
    readFileAtCommit: (mirror: LocalMirror, path: string) => readFileAtCommit(env, mirror, path),
    loadThreadCodeContext: (mirror: LocalMirror, threads: Parameters<typeof loadThreadCodeContext>[2]) =>
      loadThreadCodeContext(env, mirror, threads),
    loadCommitContext: (mirror: LocalMirror) => loadCommitContext(env, mirror),
    mirrorDiff: (mirror: LocalMirror) => mirrorDiff(env, mirror),
    addReviewWorktree: (mirror: LocalMirror, path: string) => addReviewWorktree(env, mirror, path),
    removeReviewWorktree: (mirrorDir: string, path: string) => removeReviewWorktree(env, mirrorDir, path),
    clearReviewWorktree: (mirrorDir: string, path: string) => clearReviewWorktree(env, mirrorDir, path),
    getDesktopMirrorStatus: () => getDesktopMirrorStatus(env),
    deleteDesktopMirrors: () => deleteDesktopMirrors(env),
    messageOf,
  };
}

export type Mirrors = ReturnType<typeof mirrorsOf>;

export interface MirrorStatus {
  gitAvailable: boolean;
  gitVersion?: string;
  mirrors: { repository: string; size: string }[];
}

export const logFormat = "--format=%H\u001f%an\u001f%aI\u001f%s\u001f%b\u001e";

/** "size" plus "size-pack" of `count-objects -v` (KiB each). */
export function mirrorSizeText(output: string): string {
  const read = (key: string) => {
    const match = new RegExp(`^${key}:\\s*(\\d+)`, "m").exec(output);
    return match ? Number(match[1]) : undefined;
  };
  const loose = read("size");
  const packed = read("size-pack");
  if (loose === undefined && packed === undefined) return "unknown";
  const total = (loose ?? 0) + (packed ?? 0);
  return total >= 1024 ? `${(total / 1024).toFixed(2)} MiB` : `${total} KiB`;
}

/** The files of `git diff` output, each with its hunks as the patch. */
export function parseUnifiedDiff(output: string): DiffFile[] {
  const parts = output.split(/^(?=diff --git )/m).filter((part) => part.trim() !== "");
  const files: DiffFile[] = [];
  for (const part of parts) {
    for (const parsed of parseDiff(part)) {
      const from = parsed.from && parsed.from !== "/dev/null" ? parsed.from : undefined;
      const to = parsed.to && parsed.to !== "/dev/null" ? parsed.to : undefined;
      const path = to ?? from;
      if (path === undefined) continue;
      const status = parsed.new
        ? "added"
        : parsed.deleted
          ? "removed"
          : from && to && from !== to
            ? "renamed"
            : "modified";
      const lines: string[] = [];
      for (const chunk of parsed.chunks) {
        lines.push(chunk.content);
        for (const change of chunk.changes) lines.push(change.content);
      }
      const patch = lines.filter((line) => line !== "").join("\n");
      files.push({
        path,
        status,
        additions: parsed.additions,
        deletions: parsed.deletions,
        ...(parsed.chunks.length > 0 ? { patch } : {}),
      });
    }
  }
  return files;
}

/** sha256 of the files' JSON, sorted by path, so the same diff reads the same after a rebase. */
export function diffFingerprint(files: readonly DiffFile[]): Promise<string> {
  const reduced = [...files]
    .sort((a, b) => a.path.localeCompare(b.path))
    .map((file) => ({
      path: file.path,
      status: file.status,
      additions: file.additions,
      deletions: file.deletions,
      patch: file.patch ?? null,
    }));
  return sha256Hex(JSON.stringify(reduced));
}
