#pragma once
#include <optional>
#include <string>

#include "shell/core/app_handle.h"
#include "shell/core/args.h"
#include "shell/core/result.h"

namespace kestrova::app {

// `prepare_review_worktree_for_codex`: clears the agent instruction files from a review worktree before Codex runs in it (with remove_path).
// Not built yet: answers "prepare_review_worktree_for_codex is not available yet."
Status prepare_review_worktree_for_codex(shell::AppHandle& app, const std::string& worktree_path);

}  // namespace kestrova::app
