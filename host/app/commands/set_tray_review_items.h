#pragma once
#include <optional>
#include <string>

#include "shell/core/app_handle.h"
#include "shell/core/args.h"
#include "shell/core/result.h"

namespace kestrova::app {

// `set_tray_review_items`: keeps the first five TrayReviewItem of the array and rebuilds the tray menu; `items` is already known to be an array.
// Not built yet: answers "set_tray_review_items is not available yet."
Status set_tray_review_items(shell::AppHandle& app, const shell::json& items);

}  // namespace kestrova::app
