/*
 * Lets the page subscribe to named events and raise them through the app's event hub. Each
 * operation checks its event name before it touches the hub, so a refused name has no effect
 * there. The operations keep a pointer to the hub and none to the plugin, so the app has to
 * outlive them.
 */
#include "event_plugin.h"

#include "shell/core/args.h"

namespace kestrova::plugins::event {

using shell::Args;
using shell::json;

bool valid_event_name(std::string_view name) {
  // The loop below would accept an empty name, since it finds no bad character in it.
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
              c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

namespace {
Result<std::string> event_name(const Args& a) {
  auto name = KESTROVA_TRY(a.required_string("event"));
  if (!valid_event_name(name)) {
    return a.invalid("event", "an event name holds only letters, digits, \"-\", \"/\", \":\" and \"_\"");
  }
  return name;
}
}  // namespace

Status EventPlugin::init(shell::AppHandle& app) {
  auto& r = app.registry();
  auto* hub = &app.events();
  r.add_operation("event:listen", [hub](const Args& a) -> Result<json> {
    auto name = KESTROVA_TRY(event_name(a));
    return json(hub->listen(name));
  });
  r.add_operation("event:unlisten", [hub](const Args& a) -> Result<json> {
    auto name = KESTROVA_TRY(event_name(a));
    auto id = KESTROVA_TRY(a.required_int("id"));
    // Zero and negative ids are ignored without an error; cast to unsigned, -1 would become
    // 18446744073709551615.
    if (id > 0) hub->unlisten(name, static_cast<std::uint64_t>(id));
    return json(nullptr);
  });
  r.add_operation("event:emit", [hub](const Args& a) -> Result<json> {
    auto name = KESTROVA_TRY(event_name(a));
    hub->emit(name);
    return json(nullptr);
  });
  // Both arguments are checked for each target, so a bad name fails even where nothing would be
  // sent.
  r.add_operation("event:emit_to", [hub](const Args& a) -> Result<json> {
    auto target = KESTROVA_TRY(a.required_string("target"));
    auto name = KESTROVA_TRY(event_name(a));
    // The page of "main" is the only listener there is.
    if (target == "main") hub->emit(name);
    return json(nullptr);
  });
  return {};
}

}  // namespace kestrova::plugins::event
