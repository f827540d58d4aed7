#pragma once
// The application context: everything the shell needs at start, fixed when the
// program is built (config/app.json, config/csp.json, config/permissions.json,
// the embedded web build and the window icon).
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/assets/asset_table.h"
#include "shell/core/capability.h"
#include "shell/core/result.h"

namespace kestrova::shell {

struct WindowConfig {
  std::string label = "main";
  bool create = true;
  std::string url = "index.html";
  std::string title;
  int width = 800, height = 600;
  int min_width = 0, min_height = 0;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool decorations = true, visible = true, focus = true;
  bool fullscreen = false, maximized = false, always_on_top = false, skip_taskbar = false, center = false;
  bool drag_drop = true, zoom_hotkeys = false, incognito = false;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string dev_url;  // the development server of a dev build
  std::vector<WindowConfig> windows;
  nlohmann::json plugins = nlohmann::json::object();
  nlohmann::json package = nlohmann::json::object();
};

Result<AppConfig> parse_app_config(const nlohmann::json& doc);

struct AppContext {
  AppConfig config;
  Capability capability;
  std::string policy;                  // full Content-Security-Policy text
  const AssetTable* assets = nullptr;  // the embedded web build
  std::string icon_png;                // the default window icon
  std::optional<std::string> dev_url;  // set only in a dev build: load the page from there
};

// The page URL a window's "url" names on the app's own scheme.
std::string app_url_for(const std::string& window_url);

inline constexpr const char* kAppScheme = "kestrova";
inline constexpr const char* kAppOrigin = "kestrova://app";

}  // namespace kestrova::shell
