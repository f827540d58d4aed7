#pragma once
// The desktop shell on WebKitGTK 4.1: builds the application from its context
// and registrations, runs the GTK loop on the calling thread, and owns the
// main window with its web view. Application code sees only AppHandle.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/context/context.h"
#include "shell/core/app_handle.h"
#include "shell/core/plugin.h"
#include "shell/core/registry.h"

namespace kestrova::shell {

using SetupHook = std::function<Status(AppHandle& app)>;

// Where the web view keeps the page's storage and its cache, and the
// certificate the end-to-end runs trust (automation mode only; empty: none).
struct WebViewOptions {
  std::filesystem::path data_dir;
  std::filesystem::path cache_dir;
  std::string test_certificate;
};

class App {
 public:
  virtual ~App() = default;
  // Runs the event loop until an exit is asked for or the last window closed;
  // returns the process status.
  virtual int run() = 0;
  virtual AppHandle& handle() = 0;
};

struct Built {
  std::unique_ptr<App> app;  // null: a plugin ended start-up (a second instance)
  int exit_status = 0;
};

class Builder {
 public:
  // The shell's own facilities (paths, events): initialised before the plugins.
  Builder& core_plugin(std::unique_ptr<Plugin> plugin);
  Builder& plugin(std::unique_ptr<Plugin> plugin);
  Builder& setup(SetupHook hook);
  Builder& on_window_event(WindowEventHandler handler);
  Builder& web_view(WebViewOptions options);

  // Core components first, then the plugins in registration order.
  Result<Built> build(AppContext context);

 private:
  std::vector<std::unique_ptr<Plugin>> core_plugins_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  SetupHook setup_;
  WindowEventHandler window_event_;
  WebViewOptions web_view_;
};

}  // namespace kestrova::shell
