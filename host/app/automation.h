#pragma once
// Commands for the end-to-end test driver, registered only in automation mode
// (KESTROVA_AUTOMATION=1): a normal launch has none of them, so the page
// cannot reach them.
//   automation_tray_menu                 -> [{id, label, enabled, separator}]
//   automation_activate_tray_menu_item   {id} -> null, as a click on that item
//   automation_close_main_window         -> null, as a click on the close button
#include "shell/core/app_handle.h"

namespace kestrova::app {

// Does nothing unless app.automation().
void add_automation_commands(shell::AppHandle& app);

}  // namespace kestrova::app
