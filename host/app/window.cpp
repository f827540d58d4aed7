/*
 * Finds the window by its label on each call, so no pointer is kept, and a second launch takes the
 * same path.
 */
#include "window.h"

#include "shell/core/log.h"

namespace kestrova::app {

void show_main_window(shell::AppHandle& app) {
  shell::Window* w = app.window("main");
  if (!w) return;
  w->show();
  w->unminimize();
  w->set_focus();
}

void handle_second_instance(shell::AppHandle& app, std::vector<std::string>, std::string) {
  shell::log_info("a second launch brought the main window forward");
  show_main_window(app);
}

}  // namespace kestrova::app
