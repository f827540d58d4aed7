// The local database layout: the base schema text and the ordered migrations
// that bring every older database to it. Every statement here must run on the
// SQLite the host links (Debian's 3.40): no jsonb, no concat, no unhex, and
// string literals in single quotes only.

import { splitSqlStatements } from "./sql";

export type MigrationOp =
  | { readonly kind: "exec"; readonly sql: string }
  | { readonly kind: "addColumn"; readonly table: string; readonly column: string; readonly definition: string };

export interface Migration {
  readonly id: string;
  readonly ops: readonly MigrationOp[];
}

export const databaseName = "sqlite:lumbrel.sqlite";

export const createSchemaMigrationsSql = `create table if not exists schema_migrations (
  id text primary key,
  applied_at text not null default current_timestamp
)`;

// Create statements shared by the base schema and the migrations that add the
// same table or index to older databases.

const createAiReviewRunsSql = `create table if not exists ai_review_runs (
  pull_request_id text not null,
  reviewer text not null,
  model text not null,
  effort text,
  head_sha text not null,
  diff_fingerprint text,
  prompt_version integer not null default 1,
  content_json text not null,
  generated_at text not null default current_timestamp,
  primary key (pull_request_id, reviewer, model)
)`;

const createAiDashboardCardsSql = `create table if not exists ai_dashboard_cards (
  pull_request_id text primary key,
  fingerprint text not null,
  model text not null,
  user_card_json text not null,
  machine_summary text not null,
  generated_at text not null default current_timestamp
)`;

const createAiTurnVerdictsSql = `create table if not exists ai_turn_verdicts (
  pull_request_id text primary key,
  fingerprint text not null,
  model text not null,
  verdict_json text not null,
  generated_at text not null default current_timestamp
)`;

const createChatThreadsSql = `create table if not exists chat_threads (
  id text primary key,
  board_fingerprint text not null,
  title text,
  created_at text not null default current_timestamp,
  updated_at text not null default current_timestamp,
  archived_at text
)`;

const createChatMessagesSql = `create table if not exists chat_messages (
  id text primary key,
  thread_id text not null references chat_threads(id) on delete cascade,
  role text not null check (role in ('user', 'assistant', 'system')),
  content text not null,
  model text,
  created_at text not null default current_timestamp
)`;

const createChatThreadsIndexSql = `create index if not exists chat_threads_board_idx
  on chat_threads (board_fingerprint, archived_at, updated_at desc)`;

const createChatMessagesIndexSql = `create index if not exists chat_messages_thread_idx
  on chat_messages (thread_id, created_at)`;

/** The board item layout that the legacy repair rebuilds into. */
export function createBoardItemsSql(table: string): string {
  return `create table if not exists ${table} (
  id text primary key,
  board_id text not null references boards(id) on delete cascade,
  pull_request_id text not null references pull_requests(id) on delete cascade,
  last_seen_at text,
  notes text,
  created_at text not null default current_timestamp,
  updated_at text not null default current_timestamp,
  archived_at text,
  unique (board_id, pull_request_id)
)`;
}

// The base schema is cut blindly at every semicolon before it runs, so no
// statement and no comment in it may hold a semicolon.
export const baseSchemaSql = `
pragma foreign_keys = on;

-- The one local profile, id 'local'
create table if not exists local_profile (
  id text primary key,
  github_login text,
  github_account_id text,
  display_name text,
  avatar_url text,
  created_at text not null default current_timestamp,
  updated_at text not null default current_timestamp
);

create table if not exists github_credential_refs (
  id text primary key,
  profile_id text not null references local_profile(id) on delete cascade,
  auth_provider text not null check (auth_provider in ('os_keychain', 'github_cli')),
  keychain_service text,
  keychain_account text,
  gh_host text,
  github_login text,
  token_prefix text,
  scopes_json text not null default '[]',
  repository_selection_json text not null default '{}',
  expires_at text,
  last_validated_at text,
  validation_error text,
  created_at text not null default current_timestamp,
  updated_at text not null default current_timestamp,
  revoked_at text
);

create table if not exists github_accounts (
  id text primary key,
  github_node_id text not null unique,
  login text not null unique,
  name text,
  account_type text not null check (account_type in ('user', 'organization', 'bot')),
  avatar_url text,
  html_url text,
  raw_payload_json text not null default '{}',
  created_at text not null default current_timestamp,
  updated_at text not null default current_timestamp
);

create table if not exists github_repositories (
  id text primary key,
  github_node_id text not null unique,
  owner_account_id text references github_accounts(id) on delete set null,
  full_name text not null unique,
  name text not null,
  is_private integer not null default 0 check (is_private in (0, 1)),
  default_branch text,
  html_url text not null,
  raw_payload_json text not null default '{}',
  created_at text not null default current_timestamp,
  updated_at text not null default current_timestamp
);

create table if not exists github_teams (
  id text primary key,
  github_node_id text unique,
  organization_account_id text references github_accounts(id) on delete set null,
  slug text not null,
  name text not null,
  html_url text,
  raw_payload_json text not null default '{}',
  created_at text not null default current_timestamp,
  updated_at text not null default current_timestamp,
  unique (organization_account_id, slug)
);

create table if not exists github_labels (
  id text primary key,
  repository_id text not null references github_repositories(id) on delete cascade,
  github_node_id text unique,
  name text not null,
  color text,
  description text,
  raw_payload_json text not null default '{}',
  created_at text not null default current_timestamp,
  updated_at text not null default current_timestamp,
  unique (repository_id, name)
);

create table if not exists tracked_repositories (
  id text primary key,
  profile_id text not null references local_profile(id) on delete cascade,
  repository_id text not null references github_repositories(id) on delete cascade,
  credential_ref_id text references github_credential_refs(id) on delete set null,
  sync_enabled integer not null default 1 check (sync_enabled in (0, 1)),
  poll_interval_seconds integer not null default 300,
  last_sync_started_at text,
  last_sync_finished_at text,
  last_sync_error text,
  created_at text not null default current_timestamp,
  updated_at text not null default current_timestamp,
  archived_at text,
  unique (profile_id, repository_id)
);

-- A merged pull request is stored as 'closed' with merged_at set
create table if not exists pull_requests (
  id text primary key,
  github_node_id text not null unique,
  repository_id text not null references github_repositories(id) on delete cascade,
  number integer not null,
  title text not null,
  body text,
  url text not null,
  author_account_id text references github_accounts(id) on delete set null,
  state text not null check (state in ('open', 'closed')),
  is_draft integer not null default 0 check (is_draft in (0, 1)),
  mergeable_state text,
  review_decision text check (
    review_decision is null
    or review_decision in ('approved', 'changes_requested', 'review_required', 'unknown')
  ),
  status_check_summary_json text not null default '{}',
  base_ref text,
  head_ref text,
  latest_commit_sha text,
  additions integer,
  deletions integer,
  changed_files integer,
  github_created_at text,
  github_updated_at text,
  closed_at text,
  merged_at text,
  raw_payload_json text not null default '{}',
  created_at text not null default current_timestamp,
  updated_at text not null default current_timestamp,
  unique (repository_id, number)
);

create table if not exists pull_request_labels (
  id text primary key,
  pull_request_id text not null references pull_requests(id) on delete cascade,
  label_id text not null references github_labels(id) on delete cascade,
  created_at text not null default current_timestamp,
  updated_at text not null default current_timestamp,
  unique (pull_request_id, label_id)
);

create table if not exists pull_request_assignees (
  id text primary key,
  pull_request_id text not null references pull_requests(id) on delete cascade,
  account_id text not null references github_accounts(id) on delete restrict,
  created_at text not null default current_timestamp,
  unique (pull_request_id, account_id)
);

-- A request names either a user or a team, never both
create table if not exists pull_request_review_requests (
  id text primary key,
  pull_request_id text not null references pull_requests(id) on delete cascade,
  reviewer_kind text not null check (reviewer_kind in ('user', 'team')),
  account_id text references github_accounts(id) on delete restrict,
  team_id text references github_teams(id) on delete restrict,
  requested_at text,
  created_at text not null default current_timestamp,
  check (
    (reviewer_kind = 'user' and account_id is not null and team_id is null)
    or (reviewer_kind = 'team' and team_id is not null and account_id is null)
  )
);

create table if not exists review_events (
  id text primary key,
  pull_request_id text not null references pull_requests(id) on delete cascade,
  github_node_id text not null unique,
  reviewer_account_id text references github_accounts(id) on delete set null,
  decision text not null check (decision in ('approved', 'changes_requested', 'commented', 'dismissed', 'pending')),
  commit_sha text,
  body text,
  submitted_at text not null,
  raw_payload_json text not null default '{}'
);

create table if not exists pull_request_check_runs (
  id text primary key,
  pull_request_id text not null references pull_requests(id) on delete cascade,
  github_database_id integer,
  name text not null,
  app_slug text not null default '',
  head_sha text not null,
  status text not null check (status in ('queued', 'in_progress', 'completed', 'waiting', 'requested', 'pending')),
  conclusion text check (
    conclusion is null
    or conclusion in ('action_required', 'cancelled', 'failure', 'neutral', 'success', 'skipped', 'stale', 'timed_out')
  ),
  started_at text,
  completed_at text,
  details_url text,
  raw_payload_json text not null default '{}',
  created_at text not null default current_timestamp,
  updated_at text not null default current_timestamp,
  unique (pull_request_id, name, head_sha, app_slug)
);

create table if not exists review_threads (
  id text primary key,
  pull_request_id text not null references pull_requests(id) on delete cascade,
  github_node_id text not null unique,
  is_resolved integer not null default 0 check (is_resolved in (0, 1)),
  is_outdated integer not null default 0 check (is_outdated in (0, 1)),
  last_actor_login text,
  file_path text,
  line integer,
  start_line integer,
  diff_side text check (diff_side is null or diff_side in ('old', 'new')),
  last_activity_at text not null,
  raw_payload_json text not null default '{}'
);

create table if not exists review_thread_participants (
  id text primary key,
  review_thread_id text not null references review_threads(id) on delete cascade,
  account_id text not null references github_accounts(id) on delete cascade,
  created_at text not null default current_timestamp,
  unique (review_thread_id, account_id)
);

create table if not exists review_comments (
  id text primary key,
  review_thread_id text references review_threads(id) on delete cascade,
  pull_request_id text not null references pull_requests(id) on delete cascade,
  github_node_id text not null unique,
  author_account_id text references github_accounts(id) on delete set null,
  body text not null,
  file_path text,
  line integer,
  created_at_github text not null,
  updated_at_github text,
  raw_payload_json text not null default '{}',
  created_at text not null default current_timestamp,
  updated_at text not null default current_timestamp
);

create table if not exists issue_comments (
  id text primary key,
  pull_request_id text not null references pull_requests(id) on delete cascade,
  github_node_id text not null unique,
  author_account_id text references github_accounts(id) on delete set null,
  body text not null,
  created_at_github text not null,
  updated_at_github text,
  raw_payload_json text not null default '{}',
  created_at text not null default current_timestamp,
  updated_at text not null default current_timestamp
);

create table if not exists activity_events (
  id text primary key,
  pull_request_id text not null references pull_requests(id) on delete cascade,
  github_delivery_id text,
  github_node_id text,
  event_type text not null,
  actor_account_id text references github_accounts(id) on delete set null,
  occurred_at text not null,
  title text not null,
  body text,
  raw_payload_json text not null default '{}',
  created_at text not null default current_timestamp
);

-- The one board, id 'default-board'
create table if not exists boards (
  id text primary key,
  profile_id text not null references local_profile(id) on delete cascade,
  name text not null,
  is_default integer not null default 0 check (is_default in (0, 1)),
  sort_order integer not null default 0,
  created_at text not null default current_timestamp,
  updated_at text not null default current_timestamp,
  archived_at text
);

${createBoardItemsSql("board_items")};

create table if not exists board_filter_memberships (
  id text primary key,
  board_id text not null references boards(id) on delete cascade,
  fingerprint text not null,
  github_search_query text not null,
  pull_request_id text not null references pull_requests(id) on delete cascade,
  sort_order integer not null default 0,
  matched_at text not null,
  created_at text not null default current_timestamp,
  updated_at text not null default current_timestamp,
  unique (fingerprint, pull_request_id)
);

create table if not exists sync_cursors (
  id text primary key,
  tracked_repository_id text not null references tracked_repositories(id) on delete cascade,
  cursor_kind text not null,
  cursor_value text,
  etag text,
  last_seen_at text,
  updated_at text not null default current_timestamp,
  unique (tracked_repository_id, cursor_kind)
);

create table if not exists sync_runs (
  id text primary key,
  tracked_repository_id text references tracked_repositories(id) on delete set null,
  credential_ref_id text references github_credential_refs(id) on delete set null,
  source text not null,
  status text not null check (status in ('running', 'succeeded', 'failed')),
  scanned_pull_requests integer not null default 0,
  ingested_pull_requests integer not null default 0,
  ingested_reviews integer not null default 0,
  ignored_pull_requests integer not null default 0,
  error text,
  started_at text not null default current_timestamp,
  finished_at text
);

create table if not exists app_settings (
  key text primary key,
  value_json text not null,
  updated_at text not null default current_timestamp
);

-- AI caches carry no foreign keys: the dashboard summary uses the pseudo id 'queue'
create table if not exists ai_summaries (
  pull_request_id text not null,
  kind text not null check (kind in ('pr-brief', 'ai-dashboard')),
  cache_key text not null,
  model text not null,
  content_json text not null,
  generated_at text not null default current_timestamp,
  primary key (pull_request_id, kind)
);

${createAiDashboardCardsSql};

${createAiReviewRunsSql};

${createAiTurnVerdictsSql};

${createChatThreadsSql};

${createChatMessagesSql};

create index if not exists pull_requests_repository_updated_idx
  on pull_requests (repository_id, github_updated_at desc);

create unique index if not exists pull_request_review_requests_user_idx
  on pull_request_review_requests (pull_request_id, account_id)
  where reviewer_kind = 'user';

create unique index if not exists pull_request_review_requests_team_idx
  on pull_request_review_requests (pull_request_id, team_id)
  where reviewer_kind = 'team';

create index if not exists review_events_pull_request_submitted_idx
  on review_events (pull_request_id, submitted_at desc);

create index if not exists pull_request_check_runs_pr_status_idx
  on pull_request_check_runs (pull_request_id, status, conclusion);

create index if not exists review_threads_pull_request_activity_idx
  on review_threads (pull_request_id, last_activity_at desc);

create index if not exists activity_events_pull_request_occurred_idx
  on activity_events (pull_request_id, occurred_at desc);

create index if not exists activity_events_type_occurred_idx
  on activity_events (event_type, occurred_at desc);

create unique index if not exists activity_events_delivery_type_idx
  on activity_events (github_delivery_id, event_type)
  where github_delivery_id is not null;

-- At most one live default board and one live board of a name per profile
create unique index if not exists boards_one_default_idx
  on boards (profile_id, is_default)
  where is_default = 1 and archived_at is null;

create unique index if not exists boards_active_name_idx
  on boards (profile_id, name)
  where archived_at is null;

create index if not exists board_filter_memberships_scope_sort_idx
  on board_filter_memberships (board_id, fingerprint, sort_order);

${createChatThreadsIndexSql};

${createChatMessagesIndexSql};
`;

// Older databases' ai_review_runs, before the prompt version and diff
// fingerprint were kept.
const createAiReviewRunsV1Sql = `create table if not exists ai_review_runs (
  pull_request_id text not null,
  reviewer text not null,
  model text not null,
  effort text,
  head_sha text not null,
  content_json text not null,
  generated_at text not null default current_timestamp,
  primary key (pull_request_id, reviewer, model)
)`;

// Keep only the latest run of each pull request. Runs are ordered by the time
// they were generated, read as a time rather than as text, so that SQLite's
// own "YYYY-MM-DD HH:MM:SS" default and the program's ISO texts compare
// correctly; a time julianday cannot read falls back to text order, and equal
// times keep the row inserted last.
const pruneAiReviewRunsSql = `delete from ai_review_runs
where exists (
  select 1 from ai_review_runs as later
  where later.pull_request_id = ai_review_runs.pull_request_id
    and later.rowid <> ai_review_runs.rowid
    and (
      case
        when julianday(later.generated_at) is not null and julianday(ai_review_runs.generated_at) is not null
          then julianday(later.generated_at) > julianday(ai_review_runs.generated_at)
            or (julianday(later.generated_at) = julianday(ai_review_runs.generated_at) and later.rowid > ai_review_runs.rowid)
        else later.generated_at > ai_review_runs.generated_at
          or (later.generated_at = ai_review_runs.generated_at and later.rowid > ai_review_runs.rowid)
      end
    )
)`;

const addColumn = (table: string, column: string, definition: string): MigrationOp => ({
  kind: "addColumn",
  table,
  column,
  definition,
});

const exec = (sql: string): MigrationOp => ({ kind: "exec", sql });

export const migrationList: readonly Migration[] = [
  { id: "0001-base-schema", ops: splitSqlStatements(baseSchemaSql).map(exec) },
  { id: "0002-board-item-notes", ops: [addColumn("board_items", "notes", "text")] },
  {
    id: "0003-review-thread-ledger",
    ops: [
      addColumn("review_threads", "is_outdated", "integer not null default 0"),
      addColumn("review_threads", "last_actor_login", "text"),
    ],
  },
  {
    id: "0004-pull-request-size",
    ops: [
      addColumn("pull_requests", "additions", "integer"),
      addColumn("pull_requests", "deletions", "integer"),
      addColumn("pull_requests", "changed_files", "integer"),
    ],
  },
  {
    id: "0005-pull-request-merge-and-refs",
    ops: [
      addColumn("pull_requests", "mergeable_state", "text"),
      addColumn("pull_requests", "review_decision", "text"),
      addColumn("pull_requests", "status_check_summary_json", "text not null default '{}'"),
      addColumn("pull_requests", "base_ref", "text"),
      addColumn("pull_requests", "head_ref", "text"),
      addColumn("pull_requests", "closed_at", "text"),
      addColumn("pull_requests", "merged_at", "text"),
    ],
  },
  {
    id: "0006-chat",
    ops: [
      exec(createChatThreadsSql),
      exec(createChatThreadsIndexSql),
      exec(createChatMessagesSql),
      exec(createChatMessagesIndexSql),
    ],
  },
  { id: "0007-ai-dashboard-cards", ops: [exec(createAiDashboardCardsSql)] },
  { id: "0008-ai-turn-verdicts", ops: [exec(createAiTurnVerdictsSql)] },
  { id: "0009-github-account-name", ops: [addColumn("github_accounts", "name", "text")] },
  { id: "0010-ai-review-runs", ops: [exec(createAiReviewRunsV1Sql)] },
  {
    id: "0011-ai-review-prompt-version",
    ops: [addColumn("ai_review_runs", "prompt_version", "integer not null default 1")],
  },
  { id: "0012-ai-review-diff-fingerprint", ops: [addColumn("ai_review_runs", "diff_fingerprint", "text")] },
  {
    id: "0013-review-thread-diff-anchor",
    ops: [addColumn("review_threads", "start_line", "integer"), addColumn("review_threads", "diff_side", "text")],
  },
  {
    id: "0014-single-ai-review-per-pull-request",
    ops: [
      exec(pruneAiReviewRunsSql),
      exec("create unique index if not exists ai_review_runs_pull_request_idx on ai_review_runs (pull_request_id)"),
    ],
  },
  {
    // The inbox reads the most recently updated pull requests first: in this
    // order it stops after the first rows that match instead of sorting all.
    id: "0015-pull-request-update-order",
    ops: [
      exec(
        "create index if not exists pull_requests_updated_order_idx on pull_requests (github_updated_at desc, id asc)",
      ),
    ],
  },
  {
    // The board reads the comments of its pull requests in one select; without
    // these it scanned every stored comment on each read.
    id: "0016-comments-by-pull-request",
    ops: [
      exec(
        "create index if not exists issue_comments_pull_request_created_idx on issue_comments (pull_request_id, created_at_github)",
      ),
      exec(
        "create index if not exists review_comments_pull_request_created_idx on review_comments (pull_request_id, created_at_github)",
      ),
    ],
  },
  {
    // The board lists closed and merged pull requests after the open ones; in
    // update order over the closed ones alone it no longer walks every recent
    // open one to find them.
    id: "0017-closed-pull-requests-by-update",
    ops: [
      exec(
        "create index if not exists pull_requests_closed_updated_idx on pull_requests (github_updated_at desc, id asc) where state <> 'open'",
      ),
    ],
  },
];
