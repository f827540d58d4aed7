#pragma once
// What the tray menu's items do, and close-to-tray for the main window.
#include <string_view>

#include "shell/core/app_handle.h"
#include "tray_services.h"

namespace kestrova::app::tray {

inline constexpr std::string_view kSyncNowEvent = "tray-sync-now";
inline constexpr std::string_view kOpenSettingsEvent = "tray-open-settings";

// A click on the tray menu item with this id. Runs on the main thread.
void handle_tray_menu_event(shell::AppHandle& app, const TrayServices& services, std::string_view id);

// A click on a "review-pr-<index>" item: opens that item's address in the
// default browser. Indexes that do not parse or point past the list do nothing.
void open_review_item(shell::AppHandle& app, const TrayServices& services, std::string_view id);

// The window-event handler: true (keep the window) for a close request of
// "main" while background mode is on, after hiding it.
bool handle_window_event(shell::AppHandle& app, const shell::WindowEvent& event);

// True for an absolute http or https address with a host.
bool is_web_address(std::string_view url);

}  // namespace kestrova::app::tray
