#pragma once
#include <optional>
#include <string>

#include "shell/core/app_handle.h"
#include "shell/core/args.h"
#include "shell/core/result.h"

namespace kestrova::app {

// `set_background_mode`: stores the flag in BackgroundMode; closing the window then hides it while set.
// Not built yet: answers "set_background_mode is not available yet."
Status set_background_mode(shell::AppHandle& app, bool enabled);

}  // namespace kestrova::app
