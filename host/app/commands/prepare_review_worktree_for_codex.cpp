#include "prepare_review_worktree_for_codex.h"

namespace kestrova::app {

Status prepare_review_worktree_for_codex(shell::AppHandle&, const std::string& worktree_path) {
  // Replaced by its real body when that part of the host lands.
  return make_error("prepare_review_worktree_for_codex is not available yet.");
}

}  // namespace kestrova::app
