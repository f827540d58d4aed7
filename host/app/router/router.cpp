/*
 * Adapts calls by name with JSON arguments to typed C++ functions and turns their results back
 * into JSON. dispatch_command finds the row, and the row's adapter reads its arguments, calls the
 * body and passes the result through to_json. KESTROVA_TRY returns from the adapter at the first
 * failure, so a bad argument or a failed body reaches the same Reply as a success would.
 */
#include "router.h"

#include "app/commands/fs_commands.h"
#include "app/commands/prepare_review_worktree_for_codex.h"
#include "app/http_origins.h"
#include "app/tray/tray_commands.h"
#include "app/vault/vault_password.h"
#include "plugins/paths/paths_plugin.h"
#include "shell/core/log.h"

namespace kestrova::app {

using shell::Args;
using shell::json;

namespace {

// A Status has no value to send, so success is answered with JSON null.
Result<json> to_json(Status s) {
  KESTROVA_TRY(std::move(s));
  return json(nullptr);
}

// For bodies that return a value: T has to be a type that json can be built from, and an error
// passes through unchanged.
template <typename T>
Result<json> to_json(Result<T> r) {
  return json(KESTROVA_TRY(std::move(r)));
}

Result<json> run_mirror_dir_names(shell::AppHandle& app, const Args&) { return to_json(mirror_dir_names(app)); }

Result<json> run_delete_all_mirrors(shell::AppHandle& app, const Args&) { return to_json(delete_all_mirrors(app)); }

Result<json> run_remove_mirror_dir(shell::AppHandle& app, const Args& a) {
  auto name = KESTROVA_TRY(a.required_string("name"));
  return to_json(remove_mirror_dir(app, name));
}

Result<json> run_codex_scratch_dir(shell::AppHandle& app, const Args&) { return to_json(codex_scratch_dir(app)); }

Result<json> run_read_or_create_stronghold_password(shell::AppHandle&, const Args& a) {
  auto legacy = KESTROVA_TRY(a.optional_string("legacyPassword"));  // null counts as absent
  auto local = plugins::paths::app_local_data_dir();
  // Without the folder there is nowhere to look for a password, so the call ends before the vault
  // code runs.
  if (!local) return make_error("could not resolve app local data path");
  return to_json(vault::read_or_create_stronghold_password(*local, legacy));
}

Result<json> run_prepare_review_worktree_for_codex(shell::AppHandle& app, const Args& a) {
  auto path = KESTROVA_TRY(a.required_path("worktreePath"));
  auto clear = KESTROVA_TRY(a.optional_bool("clearLeftover"));
  // An absent flag means false, so leftovers are cleared only when the caller asks for it.
  return to_json(prepare_review_worktree_for_codex(app, path, clear.value_or(false)));
}

// The page's saved GitHub API base, kept for the HTTP plugin's origin rule;
// null or absent is the public API.
Result<json> run_set_github_api_base(shell::AppHandle& app, const Args& a) {
  auto base = KESTROVA_TRY(a.optional_string("apiBaseUrl"));
  // run() puts this object into the state and also gives it to the HTTP plugin's origin rule, so a
  // base kept here changes which origins later requests may reach.
  auto kept = app.state().try_get<GithubApiBase>();
  if (!kept) return make_error("The host keeps no GitHub API base in this build.");
  // An absent base is handed on as an empty string. A value that set() refuses is reported as an
  // invalid "apiBaseUrl" argument, with the cause from set().
  if (auto set = kept->set(base.value_or("")); !set) return a.invalid("apiBaseUrl", set.error());
  return json(nullptr);
}

// The tray bodies read their own arguments (the items strictly, element by element).
Result<json> run_set_background_mode(shell::AppHandle& app, const Args& a) { return tray::set_background_mode(app, a); }

Result<json> run_set_tray_status(shell::AppHandle& app, const Args& a) {
  return tray::set_tray_status(app, a, &shell::log);
}

Result<json> run_set_tray_review_items(shell::AppHandle& app, const Args& a) {
  return tray::set_tray_review_items(app, a, &shell::log);
}

}  // namespace

const std::vector<CommandRow>& command_table() {
  // Built at the first call and kept until the process ends, so the returned reference and the
  // names, which view string literals, stay valid.
  static const std::vector<CommandRow> table = {
      {"mirror_dir_names", run_mirror_dir_names},
      {"delete_all_mirrors", run_delete_all_mirrors},
      {"remove_mirror_dir", run_remove_mirror_dir},
      {"codex_scratch_dir", run_codex_scratch_dir},
      {"read_or_create_stronghold_password", run_read_or_create_stronghold_password},
      {"prepare_review_worktree_for_codex", run_prepare_review_worktree_for_codex},
      {"set_background_mode", run_set_background_mode},
      {"set_tray_status", run_set_tray_status},
      {"set_tray_review_items", run_set_tray_review_items},
      {"set_github_api_base", run_set_github_api_base},
  };
  return table;
}

bool dispatch_command(shell::AppHandle& app, const std::string& name, const json& args, const shell::Reply& reply) {
  for (const auto& row : command_table()) {
    if (row.name != name) continue;
    // The row runs on the calling thread and finish gets its result, error or not. True therefore
    // means answered, not succeeded; on false, reply is left untouched for the caller.
    reply.finish(row.run(app, Args(row.name, args)));
    return true;
  }
  return false;
}

}  // namespace kestrova::app
