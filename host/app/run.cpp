#include "run.h"

#include <pthread.h>

#include <cstdio>
#include <exception>
#include <optional>

#include "app/context.h"
#include "app/router/router.h"
#include "app/setup.h"
#include "app/window.h"
#include "plugins/events/events_plugin.h"
#include "plugins/log/log_plugin.h"
#include "plugins/paths/paths.h"
#include "plugins/single_instance/single_instance.h"
#include "shell/gtk/gtk_shell.h"

namespace kestrova::app {

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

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

}  // namespace

int run() {
  // 1. The registrations, in this order.
  shell::Builder builder;
  builder.core_plugin(std::make_unique<paths::PathPlugin>())
      .core_plugin(std::make_unique<plugins::events::EventsPlugin>())
      // 1 single-instance guard
      .plugin(std::make_unique<plugins::single_instance::SingleInstancePlugin>(handle_second_instance))
      // 2 log: Info, "kestrova.log" in the local data directory's "logs" and stdout, 1 MiB, five files
      .plugin(std::make_unique<plugins::log::LogPlugin>())
      // 3 start at login, no extra arguments: host/plugins/autostart (not wired yet)
      // 4 setup hook
      .setup(setup_app)
      // 5 window-event handler `handle_window_event` (close to tray): host/app/tray (not wired yet)
      // 6 SQL, preloading the configuration's "sqlite:lumbrel.sqlite": host/plugins/sql (not wired yet)
      // 7 opener (also takes the window's external links): host/plugins/opener (not wired yet)
      // 8 child processes, scope from the permissions: host/plugins/process (not wired yet)
      // 9 command router
      .invoke_handler(dispatch_command);

  // 2. The context, on a thread of its own with an 8 MiB stack.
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

  // 3. Build: core, then the plugins in order (the guard first).
  auto built = builder.build(std::move(*job.context));
  if (!built) {
    std::fprintf(stderr, "error while building Kestrova desktop application: %s\n", built.error().c_str());
    return 101;
  }
  if (!built->app) return built->exit_status;  // a second launch, handed over

  // 4-5. The loop; windows and the setup hook come when it is ready.
  return built->app->run();
}

}  // namespace kestrova::app
