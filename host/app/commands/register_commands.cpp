/*
 * Fills the registry with one lambda per command name. The file-system, vault and GitHub lambdas
 * decode their arguments, where KESTROVA_TRY leaves with the error before the body is reached, and
 * to_json turns a body's outcome into what the page receives. The tray lambdas hand Args on whole.
 * Lambdas that need folders hold a copy of `dirs`, so the caller's object may be a temporary; the
 * others hold a reference to the app, which must outlive its commands.
 */
#include "register_commands.h"

#include "app/commands/fs_commands.h"
#include "app/commands/prepare_review_worktree_for_codex.h"
#include "app/http_origins.h"
#include "app/tray/tray_commands.h"
#include "app/vault/vault_password.h"
#include "shell/core/log.h"

namespace kestrova::app {

using shell::Args;
using shell::json;

namespace {

// A success carries no value, so it becomes null; a failure leaves at KESTROVA_TRY with its error
// kept.
Result<json> to_json(Status s) {
  KESTROVA_TRY(std::move(s));
  return json(nullptr);
}

template <typename T>
Result<json> to_json(Result<T> r) {
  return json(KESTROVA_TRY(std::move(r)));
}

}  // namespace

void register_commands(shell::AppHandle& app, const plugins::path::AppDirs& dirs) {
  auto& registry = app.registry();

  // The git mirrors, the Codex scratch folder and the review worktrees.
  registry.add_command("mirror_dir_names", [dirs](const Args&) { return to_json(mirror_dir_names(dirs)); });
  registry.add_command("delete_all_mirrors", [dirs](const Args&) { return to_json(delete_all_mirrors(dirs)); });
  registry.add_command("remove_mirror_dir", [dirs](const Args& a) -> Result<json> {
    auto name = KESTROVA_TRY(a.required_string("name"));
    return to_json(remove_mirror_dir(dirs, name));
  });
  registry.add_command("codex_scratch_dir", [dirs](const Args&) { return to_json(codex_scratch_dir(dirs)); });

  registry.add_command("read_or_create_stronghold_password", [dirs](const Args& a) -> Result<json> {
    auto legacy = KESTROVA_TRY(a.optional_string("legacyPassword"));  // null counts as absent
    return to_json(vault::read_or_create_stronghold_password(dirs.local_data, legacy));
  });

  registry.add_command("prepare_review_worktree_for_codex", [dirs](const Args& a) -> Result<json> {
    auto path = KESTROVA_TRY(a.required_path("worktreePath"));
    auto clear = KESTROVA_TRY(a.optional_bool("clearLeftover"));
    return to_json(prepare_review_worktree_for_codex(dirs, path, clear.value_or(false)));
  });

  // The tray bodies read their own arguments (the items strictly, element by element).
  registry.add_command("set_background_mode", [&app](const Args& a) { return tray::set_background_mode(app, a); });
  registry.add_command("set_tray_status", [&app](const Args& a) { return tray::set_tray_status(app, a, &shell::log); });
  registry.add_command("set_tray_review_items",
                       [&app](const Args& a) { return tray::set_tray_review_items(app, a, &shell::log); });

  // The page's saved GitHub API base, kept for the HTTP plugin's origin rule;
  // null or absent is the public API.
  registry.add_command("set_github_api_base", [&app](const Args& a) -> Result<json> {
    auto base = KESTROVA_TRY(a.optional_string("apiBaseUrl"));
    // Looked up at call time, so the state may be managed after the commands are registered.
    auto kept = app.state().try_get<GithubApiBase>();
    if (!kept) return make_error("The host keeps no GitHub API base in this build.");
    // Null, absent and "" all reach set() as the empty base. When set() refuses a base it has
    // already gone back to the public API, so this error path changes the kept origin too.
    if (auto set = kept->set(base.value_or("")); !set) return a.invalid("apiBaseUrl", set.error());
    return json(nullptr);
  });
}

}  // namespace kestrova::app
