// The people of a set of domain pull requests as `Actor` records, for the
// reviewer inbox, the pull-request detail and the AI inputs.

import type { Actor, PullRequest } from "../../turn/types";
import type { Database } from "../database";

export interface AccountProfile {
  readonly avatarUrl?: string;
  readonly name?: string;
}

export type AccountProfiles = ReadonlyMap<string, AccountProfile>;

/** Name and avatar of every stored account that has either, by login. */
export async function loadAccountProfiles(database: Database): Promise<Map<string, AccountProfile>> {
  const rows = await database.select<{ login: string; name: string | null; avatar_url: string | null }>(
    "select login, name, avatar_url from github_accounts where avatar_url is not null or name is not null",
  );
  const profiles = new Map<string, AccountProfile>();
  for (const row of rows) {
    profiles.set(row.login, {
      ...(row.avatar_url ? { avatarUrl: row.avatar_url } : {}),
      ...(row.name ? { name: row.name } : {}),
    });
  }
  return profiles;
}

function actorFor(id: string, profiles: AccountProfiles): Actor {
  const profile = profiles.get(id);
  return {
    id,
    login: id,
    ...(profile?.name ? { name: profile.name } : {}),
    ...(profile?.avatarUrl ? { avatarUrl: profile.avatarUrl } : {}),
  };
}

/**
 * The distinct people, in order: the extra ids, then per pull request its
 * author, assignees, requested reviewers, reviewers, thread participants and
 * activity actors.
 */
export function collectActors(
  pullRequests: readonly PullRequest[],
  extraIds: readonly string[],
  profiles: AccountProfiles,
): Actor[] {
  const ids: string[] = [];
  const seen = new Set<string>();
  const add = (id: string | undefined) => {
    if (!id || seen.has(id)) return;
    seen.add(id);
    ids.push(id);
  };
  extraIds.forEach(add);
  for (const pullRequest of pullRequests) {
    add(pullRequest.authorId);
    pullRequest.assigneeIds.forEach(add);
    pullRequest.requestedReviewerIds.forEach(add);
    for (const review of pullRequest.reviews) add(review.reviewerId);
    for (const thread of pullRequest.threads) thread.participantIds.forEach(add);
    for (const event of pullRequest.activity) add(event.actorId);
  }
  return ids.map((id) => actorFor(id, profiles));
}

/** The actor with `id`, appended to `actors` when it is not there yet. */
export function ensureViewerActor(actors: Actor[], id: string): Actor {
  const found = actors.find((actor) => actor.id === id);
  if (found) return found;
  const actor: Actor = { id, login: id };
  actors.push(actor);
  return actor;
}
