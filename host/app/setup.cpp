#include "setup.h"

#include <cstdlib>

#include "app/automation.h"
#include "app/tray/ayatana_tray_icon.h"
#include "app/tray/tray_state.h"
#include "app/window.h"
#include "plugins/opener/opener_plugin.h"
#include "plugins/paths/paths_plugin.h"
#include "plugins/vault/vault_plugin.h"
#include "shell/core/log.h"

namespace kestrova::app {

namespace {

constexpr std::size_t kVaultWorkers = 2;

std::shared_ptr<SetupServices> setup_services(shell::AppHandle& app) {
  app.state().manage(std::make_shared<SetupServices>());  // a second manage keeps the first
  return app.state().try_get<SetupServices>();
}

tray::TrayServices tray_services() {
  return {&shell::log, [](const std::string& url) { return plugins::opener::open_url_in_default_browser(url); },
          show_main_window};
}

// 300 s; shorter only in automation mode, when the test asks for it.
sync::BackgroundSyncOptions tick_options(shell::AppHandle& app, const SetupServices& services,
                                         const SetupOptions& options) {
  const char* from_env = std::getenv(sync::kTestTickSetting);
  std::string setting = options.test_tick_ms.value_or(from_env ? from_env : "");
  sync::BackgroundSyncOptions tick;
  tick.shutdown = services.shutdown;
  tick.interval = sync::tick_interval(app.automation(), setting.c_str());
  tick.spawn = options.spawn_thread;
  if (tick.interval != sync::kTickInterval) {
    shell::log_info("automation: background sync ticks every " + std::to_string(tick.interval.count()) + " ms");
  }
  return tick;
}

}  // namespace

Status setup_app(shell::AppHandle& app, const SetupOptions& options) {
  // 1. Close-to-tray starts on.
  tray::manage_background_mode(app);

  // 2. The local data directory holds the vault's salt and password files.
  auto local = plugins::paths::app_local_data_dir();
  if (!local) return make_error("could not resolve app local data path");
  auto services = setup_services(app);

  // 3. The vault plugin: keys from the page's password and "stronghold-salt.txt".
  if (!services->vault_workers) services->vault_workers = std::make_unique<shell::TaskPool>(kVaultWorkers);
  plugins::vault::VaultConfig vault_config;
  vault_config.salt_file = *local / "stronghold-salt.txt";
  vault_config.snapshot_dir = KESTROVA_TRY(plugins::paths::app_data_dir());
  auto vault =
      KESTROVA_TRY(plugins::vault::VaultPlugin::create(std::move(vault_config), services->vault_workers.get()));
  KESTROVA_TRY(vault->init(app));

  // 4-6. The first tray menu ("Starting…", no items), the icon built with it
  // (its menu-event handler is handle_tray_menu_event), then TrayState.
  tray::TrayIconFactory icons = options.tray_icons;
  if (!icons) {
    tray::AyatanaTrayOptions tray_options;
    tray_options.icon_directory = (*local / "tray").string();
    icons = tray::ayatana_tray_icon_factory(std::move(tray_options));
  }
  KESTROVA_TRY(tray::setup_tray(app, tray_services(), icons));

  // The test driver's commands, in automation mode only.
  add_automation_commands(app);

  // 7. The background sync thread: "background-sync-tick" to the page every 300 s.
  KESTROVA_TRY(sync::start_background_sync_thread(app, tick_options(app, *services, options)));

  // 8.
  return {};
}

void stop_setup_services(shell::AppHandle& app) {
  auto services = app.state().try_get<SetupServices>();
  if (!services) return;
  services->shutdown->signal();
  services->vault_workers.reset();  // finishes the queued calls, then joins
}

}  // namespace kestrova::app
