#include "setup.h"

#include <cstdlib>

#include "app/automation.h"
#include "app/tray/ayatana_tray_icon.h"
#include "app/tray/tray_state.h"
#include "app/vault/vault_password.h"
#include "app/window.h"
#include "plugins/opener/opener_plugin.h"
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

Result<std::unique_ptr<plugins::vault::VaultPlugin>> app_vault_plugin(const plugins::path::AppDirs& dirs,
                                                                      SetupServices& services) {
  if (!services.vault_workers) services.vault_workers = std::make_unique<shell::TaskPool>(kVaultWorkers);
  plugins::vault::VaultConfig vault_config;
  vault_config.salt_file = dirs.local_data / "stronghold-salt.txt";
  vault_config.snapshot_dir = dirs.data;
  vault_config.host_password = [local = dirs.local_data] {
    return vault::read_or_create_stronghold_password(local, std::nullopt);
  };
  return plugins::vault::VaultPlugin::create(std::move(vault_config), services.vault_workers.get());
}

Status setup_app(shell::AppHandle& app, const plugins::path::AppDirs& dirs, const SetupOptions& options) {
  // Close-to-tray is on before the tray can offer it.
  tray::manage_background_mode(app);
  auto services = setup_services(app);

  // The first tray menu ("Starting…", no items), the icon built with it (its
  // menu-event handler is handle_tray_menu_event), then TrayState: a click
  // can come as soon as the icon shows.
  tray::TrayIconFactory icons = options.tray_icons;
  if (!icons) {
    tray::AyatanaTrayOptions tray_options;
    tray_options.icon_directory = (dirs.local_data / "tray").string();
    icons = tray::ayatana_tray_icon_factory(std::move(tray_options));
  }
  KESTROVA_TRY(tray::setup_tray(app, tray_services(), icons));

  // The test driver's commands, in automation mode only.
  add_automation_commands(app);

  // Last: its first tick may reach everything above. "background-sync-tick"
  // to the page every 300 s.
  return sync::start_background_sync_thread(app, tick_options(app, *services, options));
}

void stop_setup_services(shell::AppHandle& app) {
  auto services = app.state().try_get<SetupServices>();
  if (!services) return;
  services->shutdown->signal();
  services->vault_workers.reset();  // finishes the queued calls, then joins
}

}  // namespace kestrova::app
