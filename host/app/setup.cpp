#include "setup.h"

#include <memory>

#include "app/background_mode.h"
#include "plugins/paths/paths.h"

namespace kestrova::app {

Status setup_app(shell::AppHandle& app) {
  // 1. Close-to-tray starts on.
  app.state().manage(std::make_shared<BackgroundMode>());

  // 2. The local data directory holds the vault's salt and password files.
  auto local = paths::app_local_data_dir();
  if (!local) return make_error("could not resolve app local data path");

  // 3. Vault plugin, salt file "stronghold-salt.txt" in *local: host/plugins/vault (not wired yet).
  // 4-6. Tray menu ("Starting…"), tray icon and TrayState: host/app/tray (not wired yet).
  // 7. Background sync thread emitting "background-sync-tick": not built yet.
  return {};
}

}  // namespace kestrova::app
