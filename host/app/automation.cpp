#include "automation.h"

#include "app/tray/tray_automation.h"

namespace kestrova::app {

void add_automation_commands(shell::AppHandle& app) {
  if (!app.automation()) return;
  auto& registry = app.registry();
  registry.add_command("automation_tray_menu", [&app](const shell::CallContext&, const shell::json&, shell::Reply reply) {
    reply.finish(tray::tray_menu_snapshot(app));
  });
  registry.add_command("automation_activate_tray_menu_item",
                       [&app](const shell::CallContext&, const shell::json& args, shell::Reply reply) {
                         reply.finish(tray::activate_tray_menu_item(app, args));
                       });
  registry.add_command("automation_close_main_window",
                       [&app](const shell::CallContext&, const shell::json&, shell::Reply reply) {
                         shell::Window* window = app.window("main");
                         if (!window) return reply.fail("There is no window \"main\".");
                         // The close request arrives later, from the loop: answer first.
                         reply.ok();
                         window->request_close();
                       });
}

}  // namespace kestrova::app
