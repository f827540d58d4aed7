#include "run.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/commands/register_commands.h"
#include "app/context.h"
#include "app/http_origins.h"
#include "app/review/review_policy.h"
#include "app/setup.h"
#include "app/tray/tray_events.h"
#include "app/window.h"
#include "plugins/autostart/autostart_plugin.h"
#include "plugins/event/event_plugin.h"
#include "plugins/fingerprint/fingerprint_plugin.h"
#include "plugins/http/http_plugin.h"
#include "plugins/log/log_plugin.h"
#include "plugins/opener/opener_plugin.h"
#include "plugins/path/path_plugin.h"
#include "plugins/process/process_plugin.h"
#include "plugins/single_instance/single_instance_plugin.h"
#include "plugins/sql/sql_plugin.h"
#include "shell/core/log.h"
#include "shell/core/memory.h"
#include "shell/gtk/gtk_shell.h"

namespace kestrova::app {

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;
constexpr const char* kProductName = "Kestrova";
constexpr std::chrono::milliseconds kShutdownLimit{1500};

struct ContextJob {
  std::optional<shell::AppContext> context;
  std::string error;
};

void* context_thread(void* job_ptr) {
  auto* job = static_cast<ContextJob*>(job_ptr);
  try {
    job->context = context_thread_main();
  } catch (const std::exception& e) {
    job->error = e.what();
  } catch (...) {
    job->error = "unknown failure";
  }
  return nullptr;
}

// The app's files are the user's alone: whatever it creates (the database and
// its journals, backups, the log, the web view's data, mirrors) has no group or
// other access, and its folders that an earlier version left open are closed.
void keep_files_private(const plugins::path::AppDirs& dirs) {
  ::umask(077);
  for (const auto* dir : {&dirs.data, &dirs.local_data, dirs.cache ? &*dirs.cache : nullptr}) {
    struct stat st {};
    if (dir && ::lstat(dir->c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid()) {
      ::chmod(dir->c_str(), 0700);
    }
  }
}

// The end-to-end runs' certificate, trusted in automation mode only.
std::string test_certificate() {
  const char* file = std::getenv("KESTROVA_TEST_TLS_CERT");
  return file ? file : "";
}

int build_failed(const std::string& cause) {
  std::fprintf(stderr, "error while building Kestrova desktop application: %s\n", cause.c_str());
  return 101;
}

}  // namespace

int run() {
  shell::configure_process_malloc();
  // Every part that keeps files takes its folders from here, so all of them
  // agree on one reading of the environment.
  auto dirs = plugins::path::resolve_app_dirs();
  if (!dirs) return build_failed(dirs.error());
  keep_files_private(*dirs);
  auto autostart =
      plugins::autostart::autostart_for_current_user(std::string(plugins::path::kIdentifier), kProductName);
  if (!autostart) return build_failed(autostart.error());
  // Database backups may be written to the user's downloads folder only.
  plugins::sql::SqlGuard sql_guard;
  if (dirs->download) sql_guard.backup_dir = *dirs->download;
  std::string certificate = test_certificate();
  plugins::log::LogSettings log_settings;
  log_settings.dir = dirs->log;
  auto services = std::make_shared<SetupServices>();
  auto vault = app_vault_plugin(*dirs, *services);
  if (!vault) return build_failed(vault.error());
  // The window-event handler is registered before the app exists.
  shell::AppHandle* running = nullptr;

  // The API base the page hands over, read by the HTTP plugin's origin rule.
  auto api_base = std::make_shared<GithubApiBase>();

  // The plugins are initialised in this order: the guard first, so a second
  // launch ends before anything else starts; the log next, so what the others
  // write while they start is kept.
  shell::Builder builder;
  builder.core_plugin(std::make_unique<plugins::path::PathPlugin>())
      .core_plugin(std::make_unique<plugins::event::EventPlugin>())
      .plugin(std::make_unique<plugins::single_instance::SingleInstancePlugin>(
          handle_second_instance, plugins::single_instance::instance_paths(dirs->local_data)))
      // Info, "kestrova.log" in the local data directory's "logs" and stdout, 1 MiB, five files
      .plugin(std::make_unique<plugins::log::LogPlugin>(std::move(log_settings)))
      // start at login, an XDG autostart entry launching this executable with no arguments
      .plugin(std::make_unique<plugins::autostart::AutostartPlugin>(std::move(*autostart)))
      .setup([dirs = *dirs](shell::AppHandle& app) { return setup_app(app, dirs); })
      // close to tray while background mode is on
      .on_window_event(
          [&running](const shell::WindowEvent& e) { return running && tray::handle_window_event(*running, e); })
      // preloading the databases the configuration lists
      .plugin(std::make_unique<plugins::sql::SqlPlugin>(
          dirs->data, plugins::sql::preload_from_config(embedded_app_config()), std::move(sql_guard)))
      // also takes the links that leave the window
      .plugin(std::make_unique<plugins::opener::OpenerPlugin>())
      // the programs it may run come from the permissions' "process" scope, their forms from the review policy
      .plugin(std::make_unique<plugins::process::ProcessPlugin>(app::review::review_process_check(*dirs)))
      // keys from the page's password and "stronghold-salt.txt"; its calls run on the setup's workers
      .plugin(std::move(*vault))
      // the sync fingerprint of the token, keyed by this install's own key
      .plugin(std::make_unique<plugins::fingerprint::FingerprintPlugin>(dirs->local_data))
      // the GitHub client's requests, on kept connections, each only to the origin it names,
      // which is one the page's saved settings name
      .plugin(std::make_unique<plugins::http::HttpPlugin>(
          plugins::http::HttpOptions{.allow_plain_http = false,
                                     .extra_ca_file = {},
                                     .automation_ca_file = certificate,
                                     .allowed_origins = [api_base] { return api_base->allowed_origins(); }}))
      .web_view(shell::WebViewOptions{
          .data_dir = dirs->local_data / "webview",
          .cache_dir = dirs->cache ? *dirs->cache / "webview" : dirs->local_data / "webview-cache",
          .test_certificate = certificate});

  // The context, on a thread of its own with an 8 MiB stack.
  ContextJob job;
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, kContextStack) != 0 ||
      pthread_create(&thread, &attr, &context_thread, &job) != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    return 101;
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fprintf(stderr, "producing the application context failed: %s\n", job.error.c_str());
    return 101;
  }

  auto built = builder.build(std::move(*job.context));
  if (!built) return build_failed(built.error());
  if (!built->app) return built->exit_status;  // a second launch, handed over
  running = &built->app->handle();
  running->state().manage(api_base);
  running->state().manage(services);
  // Before the loop, which is when the page's first call can arrive.
  register_commands(*running, *dirs);

  // Windows and the setup hook come when the loop is ready.
  int status = built->app->run();
  // Whatever a worker may still wait on, the process ends soon after its loop:
  // the watchdog ends it with the loop's status if the teardown takes longer.
  std::thread([status] {
    std::this_thread::sleep_for(kShutdownLimit);
    shell::log_warn("the shutdown took longer than " + std::to_string(kShutdownLimit.count()) +
                    " ms; ending the process");
    std::fflush(nullptr);
    std::_Exit(status);
  }).detach();
  // Threads the setup started must not reach the app once it is gone.
  stop_setup_services(*running);
  running = nullptr;
  // A sync the page was running stays "running" in its store; the page closes
  // such runs at its next start, as it does after a kill.
  return status;
}

}  // namespace kestrova::app
