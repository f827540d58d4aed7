#pragma once
// setup_app runs once on the event-loop thread after the main window exists:
// managed state, the tray and the background sync thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/sync/background_sync.h"
#include "app/tray/tray_icon.h"
#include "plugins/path/path_plugin.h"
#include "plugins/vault/vault_plugin.h"
#include "shell/core/app_handle.h"
#include "shell/core/result.h"
#include "shell/core/tasks.h"

namespace kestrova::app {

// What the steps take from the desktop; tests hand in stand-ins.
struct SetupOptions {
  // Builds the tray icon. Unset: the Ayatana indicator (needs GTK).
  tray::TrayIconFactory tray_icons;
  // Starts the background sync thread. Unset: a detached std::thread.
  std::function<Status(std::function<void()> body)> spawn_thread;
  // The shortened tick of automation mode. Unset: KESTROVA_TEST_SYNC_TICK_MS.
  std::optional<std::string> test_tick_ms;
};

Status setup_app(shell::AppHandle& app, const plugins::path::AppDirs& dirs, const SetupOptions& options = {});

// What the setup starts that works on threads of its own and answers or emits
// through the app: the vault's workers and the background sync thread.
struct SetupServices {
  std::shared_ptr<sync::ShutdownSignal> shutdown = std::make_shared<sync::ShutdownSignal>();
  std::unique_ptr<shell::TaskPool> vault_workers;
};

// The vault plugin, its salt file "stronghold-salt.txt" in the local data
// directory and its snapshots in the application data directory, its calls on
// the services' two workers (made here).
Result<std::unique_ptr<plugins::vault::VaultPlugin>> app_vault_plugin(const plugins::path::AppDirs& dirs,
                                                                      SetupServices& services);

// Ends them: run() calls it once the loop has ended, before the app goes
// away. Vault calls already queued still finish and answer.
void stop_setup_services(shell::AppHandle& app);

}  // namespace kestrova::app
