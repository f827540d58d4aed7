/*
 * Lets a test driver read the tray menu as JSON and click an item by id. Both calls pass the same
 * gate first, then work on the icon held by the tray state, so a click takes the icon's own
 * activation path.
 */
#include "tray_automation.h"

#include "shell/core/args.h"
#include "tray_state.h"

namespace kestrova::app::tray {
namespace {

// The mode is checked first, so outside automation mode the answer is the same whether or not a
// tray exists.
Result<std::shared_ptr<TrayState>> automation_tray(shell::AppHandle& app) {
  if (!app.automation()) return make_error("The tray menu can only be driven in automation mode.");
  auto state = try_tray_state(app);
  if (!state) return make_error("The tray is not set up yet.");
  return state;
}

}  // namespace

Result<json> tray_menu_snapshot(shell::AppHandle& app) {
  auto state = KESTROVA_TRY(automation_tray(app));
  json items = json::array();
  for (const auto& item : state->tray_handle().menu_items()) {
    items.push_back(
        {{"id", item.id}, {"label", item.label}, {"enabled", item.sensitive}, {"separator", item.separator}});
  }
  return items;
}

Result<json> activate_tray_menu_item(shell::AppHandle& app, const json& args) {
  auto state = KESTROVA_TRY(automation_tray(app));
  auto id = KESTROVA_TRY(shell::Args("activate_tray_menu_item", args).required_string("id"));
  // Unknown and disabled ids get the same error, because activate() answers false for both.
  if (!state->tray_handle().activate(id)) return make_error("No enabled tray menu item has the id " + id + ".");
  return json(nullptr);
}

}  // namespace kestrova::app::tray
