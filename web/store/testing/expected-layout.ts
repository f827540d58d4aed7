// The layout a fully migrated database has, written out independently of the
// schema text so that a dropped or misplaced column shows up in tests.

export const expectedTables: readonly (readonly [table: string, columns: string])[] = [
  ["local_profile", "id github_login github_account_id display_name avatar_url created_at updated_at"],
  [
    "github_credential_refs",
    "id profile_id auth_provider keychain_service keychain_account gh_host github_login token_prefix scopes_json " +
      "repository_selection_json expires_at last_validated_at validation_error created_at updated_at revoked_at",
  ],
  [
    "github_accounts",
    "id github_node_id login name account_type avatar_url html_url raw_payload_json created_at updated_at",
  ],
  [
    "github_repositories",
    "id github_node_id owner_account_id full_name name is_private default_branch html_url raw_payload_json created_at updated_at",
  ],
  [
    "github_teams",
    "id github_node_id organization_account_id slug name html_url raw_payload_json created_at updated_at",
  ],
  ["github_labels", "id repository_id github_node_id name color description raw_payload_json created_at updated_at"],
  [
    "tracked_repositories",
    "id profile_id repository_id credential_ref_id sync_enabled poll_interval_seconds last_sync_started_at " +
      "last_sync_finished_at last_sync_error created_at updated_at archived_at",
  ],
  [
    "pull_requests",
    "id github_node_id repository_id number title body url author_account_id state is_draft mergeable_state " +
      "review_decision status_check_summary_json base_ref head_ref latest_commit_sha additions deletions changed_files " +
      "github_created_at github_updated_at closed_at merged_at raw_payload_json created_at updated_at",
  ],
  ["pull_request_labels", "id pull_request_id label_id created_at updated_at"],
  ["pull_request_assignees", "id pull_request_id account_id created_at"],
  ["pull_request_review_requests", "id pull_request_id reviewer_kind account_id team_id requested_at created_at"],
  [
    "review_events",
    "id pull_request_id github_node_id reviewer_account_id decision commit_sha body submitted_at raw_payload_json",
  ],
  [
    "pull_request_check_runs",
    "id pull_request_id github_database_id name app_slug head_sha status conclusion started_at completed_at details_url " +
      "raw_payload_json created_at updated_at",
  ],
  [
    "review_threads",
    "id pull_request_id github_node_id is_resolved is_outdated last_actor_login file_path line start_line diff_side " +
      "last_activity_at raw_payload_json",
  ],
  ["review_thread_participants", "id review_thread_id account_id created_at"],
  [
    "review_comments",
    "id review_thread_id pull_request_id github_node_id author_account_id body file_path line created_at_github " +
      "updated_at_github raw_payload_json created_at updated_at",
  ],
  [
    "issue_comments",
    "id pull_request_id github_node_id author_account_id body created_at_github updated_at_github raw_payload_json " +
      "created_at updated_at",
  ],
  [
    "activity_events",
    "id pull_request_id github_delivery_id github_node_id event_type actor_account_id occurred_at title body " +
      "raw_payload_json created_at",
  ],
  ["boards", "id profile_id name is_default sort_order created_at updated_at archived_at"],
  ["board_items", "id board_id pull_request_id last_seen_at notes created_at updated_at archived_at"],
  [
    "board_filter_memberships",
    "id board_id fingerprint github_search_query pull_request_id sort_order matched_at created_at updated_at",
  ],
  ["sync_cursors", "id tracked_repository_id cursor_kind cursor_value etag last_seen_at updated_at"],
  [
    "sync_runs",
    "id tracked_repository_id credential_ref_id source status scanned_pull_requests ingested_pull_requests " +
      "ingested_reviews ignored_pull_requests error started_at finished_at",
  ],
  ["app_settings", "key value_json updated_at"],
  ["ai_summaries", "pull_request_id kind cache_key model content_json generated_at"],
  ["ai_dashboard_cards", "pull_request_id fingerprint model user_card_json machine_summary generated_at"],
  [
    "ai_review_runs",
    "pull_request_id reviewer model effort head_sha diff_fingerprint prompt_version content_json generated_at",
  ],
  ["ai_turn_verdicts", "pull_request_id fingerprint model verdict_json generated_at"],
  ["chat_threads", "id board_fingerprint title created_at updated_at archived_at"],
  ["chat_messages", "id thread_id role content model created_at"],
];

export const expectedIndexes: readonly string[] = [
  "pull_requests_repository_updated_idx",
  "pull_request_review_requests_user_idx",
  "pull_request_review_requests_team_idx",
  "review_events_pull_request_submitted_idx",
  "pull_request_check_runs_pr_status_idx",
  "review_threads_pull_request_activity_idx",
  "activity_events_pull_request_occurred_idx",
  "activity_events_type_occurred_idx",
  "activity_events_delivery_type_idx",
  "boards_one_default_idx",
  "boards_active_name_idx",
  "board_filter_memberships_scope_sort_idx",
  "chat_threads_board_idx",
  "chat_messages_thread_idx",
  "ai_review_runs_pull_request_idx",
  "pull_requests_updated_order_idx",
  "issue_comments_pull_request_created_idx",
  "review_comments_pull_request_created_idx",
  "pull_requests_closed_updated_idx",
];

export const expectedMigrationIds: readonly string[] = [
  "0001-base-schema",
  "0002-board-item-notes",
  "0003-review-thread-ledger",
  "0004-pull-request-size",
  "0005-pull-request-merge-and-refs",
  "0006-chat",
  "0007-ai-dashboard-cards",
  "0008-ai-turn-verdicts",
  "0009-github-account-name",
  "0010-ai-review-runs",
  "0011-ai-review-prompt-version",
  "0012-ai-review-diff-fingerprint",
  "0013-review-thread-diff-anchor",
  "0014-single-ai-review-per-pull-request",
  "0015-pull-request-update-order",
  "0016-comments-by-pull-request",
  "0017-closed-pull-requests-by-update",
];
