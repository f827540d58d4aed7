/*
 * Registers tray and window commands on the app's registry when automation is on. The tray
 * commands return a helper's result, while the close command answers through its Reply.
 */
#include "automation.h"

#include "app/tray/tray_automation.h"

namespace kestrova::app {

void add_automation_commands(shell::AppHandle& app) {
  if (!app.automation()) return;
  auto& registry = app.registry();
  // The handlers hold app by reference, so it must outlive them.
  registry.add_command("automation_tray_menu", [&app](const shell::Args&) { return tray::tray_menu_snapshot(app); });
  registry.add_command("automation_activate_tray_menu_item",
                       [&app](const shell::Args& a) { return tray::activate_tray_menu_item(app, a.raw()); });
  registry.add_command("automation_close_main_window", [&app](const shell::Args&, shell::Reply reply) {
    shell::Window* window = app.window("main");
    if (!window) return reply.fail("There is no window \"main\".");
    // The close request arrives later, from the loop: answer first.
    reply.ok();
    window->request_close();
  });
}

}  // namespace kestrova::app
