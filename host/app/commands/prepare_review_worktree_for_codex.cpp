#include "prepare_review_worktree_for_codex.h"

#include <system_error>
#include <vector>

#include "app/commands/fs_commands.h"
#include "app/review/review_policy.h"

namespace kestrova::app {

namespace fs = std::filesystem;

namespace {

using plugins::path::is_inside;

// The entries agents read instructions from; a checkout of an untrusted pull
// request may carry any of them.
constexpr const char* kAgentEntries[] = {"AGENTS.md", "AGENTS.override.md", "CLAUDE.md", "CODEX.md", ".agents",
                                         ".codex"};

// The folder as named, links above it resolved: when "review-worktrees" is
// itself a link, every path through it resolves outside and is refused, as
// process:execute refuses it, rather than cleared in the link's target.
Result<fs::path> resolved_worktrees_dir(const plugins::path::AppDirs& dirs) {
  return KESTROVA_TRY(review::resolve_review_folders(dirs)).review_worktrees;
}

Status clear_leftover_entry(const plugins::path::AppDirs& dirs, const fs::path& given) {
  // Only the folder holding the entry is resolved: the entry itself may be a
  // link, and a link is removed, never followed.
  fs::path lexical = given.lexically_normal();
  if (!lexical.is_absolute() || !lexical.has_filename() || lexical.filename() == "." || lexical.filename() == "..") {
    return make_error(kWorktreeOutsideText);
  }
  auto dir = review::review_folders(dirs).review_worktrees;
  fs::path lexical_root = dir.lexically_normal();
  std::error_code missing;
  if (!fs::exists(dir, missing)) {
    // No review-worktrees directory: nothing can be left over in it.
    if (!is_inside(lexical, lexical_root) || lexical == lexical_root) return make_error(kWorktreeOutsideText);
    return {};
  }
  auto root = KESTROVA_TRY(resolved_worktrees_dir(dirs));
  std::error_code ec;
  auto parent = fs::canonical(lexical.parent_path(), ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return {};
    return make_error(io_error_text(ec));
  }
  auto entry = parent / lexical.filename();
  if (!is_inside(parent, root) || entry == root || !is_inside(entry, root)) return make_error(kWorktreeOutsideText);
  return remove_path(entry);
}

}  // namespace

Status prepare_review_worktree_for_codex(const plugins::path::AppDirs& dirs, const std::string& worktree_path,
                                         bool clear_leftover) {
  if (clear_leftover) return clear_leftover_entry(dirs, worktree_path);
  auto root = KESTROVA_TRY(resolved_worktrees_dir(dirs));
  std::error_code ec;
  auto worktree = fs::canonical(worktree_path, ec);
  if (ec) return make_error(io_error_text(ec));
  if (!is_inside(worktree, root)) return make_error(kWorktreeOutsideText);
  for (const char* name : kAgentEntries) {
    if (auto removed = remove_path(worktree / name); !removed) return removed;
  }
  // Codex also reads the instruction files of every folder a change lies in
  // (AGENTS.override.md before AGENTS.md): none may stay anywhere below.
  std::vector<fs::path> scoped;
  for (fs::recursive_directory_iterator it(worktree, fs::directory_options::none, ec), end; !ec && it != end;
       it.increment(ec)) {
    const auto name = it->path().filename();
    if (it.depth() == 0 && name == ".git") {
      it.disable_recursion_pending();
      continue;
    }
    if (name == "AGENTS.md" || name == "AGENTS.override.md") scoped.push_back(it->path());
  }
  if (ec) return make_error(io_error_text(ec));
  for (const auto& path : scoped) {
    if (auto removed = remove_path(path); !removed) return removed;
  }
  return {};
}

}  // namespace kestrova::app
