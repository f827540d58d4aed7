/*
 * Applies the page's tray commands to the app's state. An argument is read before anything
 * changes; the two menu commands then store the value and rebuild the menu from the state. If the
 * rebuild fails the value stays stored, so a later rebuild can still show it.
 */
#include "tray_commands.h"

#include "shell/core/args.h"
#include "tray_state.h"

namespace kestrova::app::tray {

Result<json> set_background_mode(shell::AppHandle& app, const shell::Args& args) {
  auto enabled = KESTROVA_TRY(args.required_bool("enabled"));
  // The background mode state must already be managed when a valid call arrives.
  background_mode_state(app)->enabled.store(enabled);
  return json(nullptr);
}

Result<json> set_tray_status(shell::AppHandle& app, const shell::Args& args, const LogFn& log) {
  auto status = KESTROVA_TRY(args.required_string("status"));
  auto state = try_tray_state(app);
  if (!state) return json(nullptr);  // before setup: dropped, not remembered
  // Stored first, because the rebuild takes its text from the state.
  state->set_status_text(std::move(status));
  if (auto refreshed = refresh_tray_menu(app); !refreshed) {
    log_warning(log, "could not update tray status text: " + refreshed.error());
  }
  return json(nullptr);
}

Result<json> set_tray_review_items(shell::AppHandle& app, const shell::Args& args, const LogFn& log) {
  // The list is decoded as a whole, so one bad item leaves the previous list in place.
  auto items = KESTROVA_TRY(decode_tray_review_items(args.raw()));
  auto state = try_tray_state(app);
  if (!state) return json(nullptr);
  state->set_review_items(std::move(items));  // the first five, in the order sent
  if (auto refreshed = refresh_tray_menu(app); !refreshed) {
    log_warning(log, "could not update tray review items: " + refreshed.error());
  }
  return json(nullptr);
}

}  // namespace kestrova::app::tray
