#pragma once
// What a page may ask "git" and "codex" to do. The page is not trusted with
// the whole command line: git takes settings, aliases and hooks from its
// arguments and environment, and codex takes its sandbox from them, so a
// call runs only in one of the forms the app's own code sends.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/core/result.h"

namespace kestrova::plugins::process {

// Ok when `args` and `env` are a form the app sends to the scope entry `name`;
// otherwise the reason, for the refusal text. An entry other than "git" and
// "codex" has no allowed form.
Status check_process_call(const std::string& name, const std::vector<std::string>& args,
                          const std::vector<std::pair<std::string, std::string>>& env);

// The folders a child may be pointed at: "mirrors" and "review-worktrees" in
// the application data folder, "codex-scratch" in the local one. Links above
// them are resolved; the folders themselves are taken as named, so a link in
// their place leads elsewhere and is refused.
struct AppFolders {
  std::filesystem::path mirrors;
  std::filesystem::path review_worktrees;
  std::filesystem::path codex_scratch;
};

// From the paths plugin's resolution of this process's environment.
Result<AppFolders> resolve_app_folders();

// What is run for a call the page may make: git with the host's own settings
// in front (no hooks, no bare repository found by looking around, HTTPS only)
// and its repository as --git-dir, every path the resolved one, and PATH the
// host's search path whatever the page sent.
struct ConfinedCall {
  std::vector<std::string> args;
  std::optional<std::filesystem::path> cwd;
  std::vector<std::pair<std::string, std::string>> env;
};

// A form of check_process_call whose every path (after resolving links) is one
// of `folders` or a direct child of it named as the app names mirrors and
// worktrees; otherwise the reason, for the refusal text.
Result<ConfinedCall> confine_process_call(const std::string& name, const std::vector<std::string>& args,
                                          const std::optional<std::filesystem::path>& cwd,
                                          const std::vector<std::pair<std::string, std::string>>& env,
                                          const AppFolders& folders);

// Where the host looks for a program: the user's own tool folders under the
// host's HOME (where package managers put command-line tools), then the host's
// PATH. Never a search path the page sends.
std::string host_search_path();

// Adds to a git run's variables what keeps the user's and the system's git
// configuration away: their filter drivers, aliases and credential helpers
// would otherwise run on a pull request's files with the run's variables.
// `global_config` stands in for the user's file: "/dev/null", or in automation
// mode the tests' own. Proxy and certificate variables are left as they are.
void isolate_git_environment(std::vector<std::pair<std::string, std::string>>& env, const std::string& global_config);

// "Not allowed: process:execute of <name> with these arguments: <reason>"
std::string process_call_refused_text(const std::string& name, const std::string& reason);

}  // namespace kestrova::plugins::process
