#pragma once
// Bodies of the three tray commands the page calls. Each answers null once
// its argument has been read: a missing tray or a failed rebuild is logged,
// never reported. Argument errors are the only failures a caller sees.
#include <nlohmann/json.hpp>

#include "shell/core/app_handle.h"
#include "shell/core/args.h"
#include "shell/core/result.h"
#include "tray_services.h"

namespace kestrova::app::tray {

using json = nlohmann::json;

// {enabled: boolean}
Result<json> set_background_mode(shell::AppHandle& app, const shell::Args& args);
// {status: text}
Result<json> set_tray_status(shell::AppHandle& app, const shell::Args& args, const LogFn& log);
// {items: [TrayReviewItem]}
Result<json> set_tray_review_items(shell::AppHandle& app, const shell::Args& args, const LogFn& log);

}  // namespace kestrova::app::tray
