#include "router.h"

#include "app/commands/fs_commands.h"
#include "app/commands/prepare_review_worktree_for_codex.h"
#include "app/commands/read_or_create_stronghold_password.h"
#include "app/commands/set_background_mode.h"
#include "app/commands/set_tray_review_items.h"
#include "app/commands/set_tray_status.h"

namespace kestrova::app {

using shell::Args;
using shell::json;

namespace {

Result<json> to_json(Status s) {
  if (!s) return s.take_error();
  return json(nullptr);
}

template <typename T>
Result<json> to_json(Result<T> r) {
  if (!r) return r.take_error();
  return json(std::move(*r));
}

Result<json> run_mirror_dir_names(shell::AppHandle& app, const Args&) { return to_json(mirror_dir_names(app)); }

Result<json> run_delete_all_mirrors(shell::AppHandle& app, const Args&) { return to_json(delete_all_mirrors(app)); }

Result<json> run_remove_mirror_dir(shell::AppHandle& app, const Args& a) {
  auto name = a.required_string("name");
  if (!name) return name.take_error();
  return to_json(remove_mirror_dir(app, *name));
}

Result<json> run_codex_scratch_dir(shell::AppHandle& app, const Args&) { return to_json(codex_scratch_dir(app)); }

Result<json> run_read_or_create_stronghold_password(shell::AppHandle& app, const Args& a) {
  auto legacy = a.optional_string("legacyPassword");  // null counts as absent
  if (!legacy) return legacy.take_error();
  return to_json(read_or_create_stronghold_password(app, *legacy));
}

Result<json> run_prepare_review_worktree_for_codex(shell::AppHandle& app, const Args& a) {
  auto path = a.required_string("worktreePath");
  if (!path) return path.take_error();
  return to_json(prepare_review_worktree_for_codex(app, *path));
}

Result<json> run_set_background_mode(shell::AppHandle& app, const Args& a) {
  auto enabled = a.required_bool("enabled");
  if (!enabled) return enabled.take_error();
  return to_json(set_background_mode(app, *enabled));
}

Result<json> run_set_tray_status(shell::AppHandle& app, const Args& a) {
  auto status = a.required_string("status");
  if (!status) return status.take_error();
  return to_json(set_tray_status(app, *status));
}

Result<json> run_set_tray_review_items(shell::AppHandle& app, const Args& a) {
  auto items = a.required("items");
  if (!items) return a.invalid("items", "a required list of tray items is missing");
  if (!(*items)->is_array()) return a.invalid("items", "expected a sequence");
  return to_json(set_tray_review_items(app, **items));
}

}  // namespace

const std::vector<CommandRow>& command_table() {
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
  };
  return table;
}

bool dispatch_command(shell::AppHandle& app, const std::string& name, const json& args, const shell::Reply& reply) {
  for (const auto& row : command_table()) {
    if (row.name != name) continue;
    reply.finish(row.run(app, Args(row.name, args)));
    return true;
  }
  return false;
}

}  // namespace kestrova::app
