#pragma once
#include <optional>
#include <string>

#include "shell/core/app_handle.h"
#include "shell/core/args.h"
#include "shell/core/result.h"

namespace kestrova::app {

// `set_tray_status`: replaces the tray's status line and rebuilds the tray menu.
// Not built yet: answers "set_tray_status is not available yet."
Status set_tray_status(shell::AppHandle& app, const std::string& status);

}  // namespace kestrova::app
