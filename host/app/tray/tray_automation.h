#pragma once
// Reading and clicking the live tray menu from a test driver. Both answer an
// error unless the process runs in automation mode (KESTROVA_AUTOMATION=1).
#include <nlohmann/json.hpp>

#include "shell/core/app_handle.h"
#include "shell/core/result.h"

namespace kestrova::app::tray {

using json = nlohmann::json;

// [{id, label, enabled, separator}, ...] as the native menu shows them now.
Result<json> tray_menu_snapshot(shell::AppHandle& app);

// {id}: activates that item as a click would; fails when no enabled item has it.
Result<json> activate_tray_menu_item(shell::AppHandle& app, const json& args);

}  // namespace kestrova::app::tray
