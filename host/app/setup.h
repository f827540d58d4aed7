#pragma once
#include "shell/core/app_handle.h"
#include "shell/core/result.h"

namespace kestrova::app {

// Runs once on the event-loop thread after the main window exists: managed
// state, the vault, the tray and the background sync thread.
Status setup_app(shell::AppHandle& app);

}  // namespace kestrova::app
