#pragma once
// What the tray needs from the rest of the host, handed in so the tray does
// not depend on how the log, the opener or the window are built.
#include <functional>
#include <string>
#include <string_view>

#include "shell/core/app_handle.h"
#include "shell/core/log.h"
#include "shell/core/result.h"

namespace kestrova::app::tray {

inline constexpr std::string_view kLogTarget = shell::kHostLogTarget;  // "lumbrel_desktop"

using LogLevel = shell::LogLevel;
// Same shape as the host log's sink, so shell::log can be handed in as is.
using LogFn = shell::LogSink;
// Opens an address in the user's default browser.
using OpenUrlFn = std::function<Status(const std::string& url)>;
using ShowMainWindowFn = std::function<void(shell::AppHandle& app)>;

struct TrayServices {
  LogFn log;                          // unset: the host log (shell::log)
  OpenUrlFn open_url;                 // unset: opening fails with a warning
  ShowMainWindowFn show_main_window;  // the app's show_main_window; unset: the window is not shown
};

void log_warning(const LogFn& log, std::string_view message);

}  // namespace kestrova::app::tray
