#pragma once
// The app's rules for its code review on disk: where mirrors, review worktrees
// and the Codex scratch folder live, how they are named, and what a page may
// ask "git" and "codex" to do there. The page is not trusted with the whole
// command line: git takes settings, aliases and hooks from its arguments and
// environment, and codex takes its sandbox from them, so a call runs only in
// one of the forms the app's own code sends. The page computes the names
// (web/review/names.ts); this file decides what the host accepts.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plugins/path/path_plugin.h"
#include "plugins/process/process_plugin.h"
#include "shell/core/result.h"

namespace kestrova::app::review {

// The folders a child may be pointed at: "mirrors" and "review-worktrees" in
// the application data folder, "codex-scratch" in the local one.
struct ReviewFolders {
  std::filesystem::path mirrors;
  std::filesystem::path review_worktrees;
  std::filesystem::path codex_scratch;
};

// As named, neither created nor checked.
ReviewFolders review_folders(const plugins::path::AppDirs& dirs);

// Links above them resolved; the folders themselves taken as named, so a link
// in their place leads elsewhere and is refused.
Result<ReviewFolders> resolve_review_folders(const plugins::path::AppDirs& dirs);

// "acme__widget.git": "<owner>__<name>" lower-cased, as the page names a mirror.
bool is_mirror_name(std::string_view name);
// "acme__widget__7__<sha>": the mirror's stem, the pull request, the head.
bool is_worktree_name(std::string_view name);

// A name that stays directly in the mirrors folder, whatever its form: the
// page may remove any folder the listing shows there.
inline constexpr const char* kUnsafeMirrorNameText = "Refusing to remove unsafe mirror name: ";
bool is_safe_mirror_name(const std::string& name);

// Ok when `args` and `env` are a form the app sends to the scope entry `name`;
// otherwise the reason, for the refusal text. An entry other than "git" and
// "codex" has no allowed form.
Status check_process_call(const std::string& name, const std::vector<std::string>& args,
                          const std::vector<std::pair<std::string, std::string>>& env);

// A form of check_process_call whose every path (after resolving links) is one
// of `folders` or a direct child of it named as the app names mirrors and
// worktrees, as it runs: git with the host's own settings in front (no hooks,
// no bare repository found by looking around, HTTPS only) and its repository
// as --git-dir, every path the resolved one. Otherwise the reason, for the
// refusal text.
Result<plugins::process::ConfinedCall> confine_process_call(const plugins::process::ProcessCall& call,
                                                            const ReviewFolders& folders);

// Adds to a git run's variables what keeps the user's and the system's git
// configuration away: their filter drivers, aliases and credential helpers
// would otherwise run on a pull request's files with the run's variables.
// `global_config` stands in for the user's file: "/dev/null", or in automation
// mode the tests' own. Proxy and certificate variables are left as they are.
void isolate_git_environment(std::vector<std::pair<std::string, std::string>>& env, const std::string& global_config);

// What of the host's environment reaches the Codex agent: where it lives
// (HOME, CODEX_HOME, the user's folders, locale, TMPDIR) and the sign-in,
// proxy and certificate variables the pinned versions read. Nothing else: not
// the user's git settings, not the app's own keys or test variables.
const std::vector<std::string>& codex_inherited_variables();

// The check the process plugin runs every call through: the folders resolved
// at each call, the forms above, git's configuration isolated (in automation
// mode, KESTROVA_TEST_GIT_CONFIG in place of the user's, read now).
plugins::process::ProcessCheck review_process_check(plugins::path::AppDirs dirs);

}  // namespace kestrova::app::review
