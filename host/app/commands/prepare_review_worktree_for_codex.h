#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "plugins/path/path_plugin.h"
#include "shell/core/result.h"

namespace kestrova::app {

inline constexpr const char* kWorktreeOutsideText = "Review worktree is outside the app review-worktrees directory.";

// `prepare_review_worktree_for_codex`: confines the path to the app's
// review-worktrees directory, then removes the agent instruction files and
// folders the checkout brought along, so Codex never reads them.
// With `clear_leftover` it removes the whole entry at the path instead (a
// folder git no longer knows as a worktree would block every later addition
// of that head); a missing entry is fine.
Status prepare_review_worktree_for_codex(const plugins::path::AppDirs& dirs, const std::string& worktree_path,
                                         bool clear_leftover = false);

}  // namespace kestrova::app
