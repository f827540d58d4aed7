/*
 * Registers the page's operations for listening to events and raising them, all working on the
 * app's one event hub. Arguments are read one by one, and the first that fails ends the operation
 * with its error before the hub is called. The hub is captured as a plain pointer, so the app must
 * outlive the registered operations.
 */
#include "events_plugin.h"

#include "shell/core/args.h"

namespace kestrova::plugins::events {

using shell::Args;
using shell::json;

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    // Plain ASCII ranges keep the check independent of the locale, and bytes of accented letters
    // are refused.
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
              c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

namespace {
Result<std::string> event_name(const Args& a) {
  auto name = a.required_string("event");
  // A missing name keeps the error from the argument reader; only a name that is present gets the
  // message about allowed characters.
  if (!name) return name.take_error();
  if (!valid_event_name(*name)) {
    return a.invalid("event", "an event name holds only letters, digits, \"-\", \"/\", \":\" and \"_\"");
  }
  return name;
}
}  // namespace

Status EventsPlugin::init(shell::AppHandle& app) {
  auto& r = app.registry();
  auto* hub = &app.events();
  r.add_operation("event:listen", [hub](const Args& a) -> Result<json> {
    auto name = event_name(a);
    if (!name) return name.take_error();
    return json(hub->listen(*name));
  });
  r.add_operation("event:unlisten", [hub](const Args& a) -> Result<json> {
    auto name = event_name(a);
    if (!name) return name.take_error();
    auto id = a.required_int("id");
    if (!id) return id.take_error();
    // Only positive ids reach the hub, since the cast would turn a negative one into a huge
    // number. Other ids still answer null.
    if (*id > 0) hub->unlisten(*name, static_cast<std::uint64_t>(*id));
    return json(nullptr);
  });
  r.add_operation("event:emit", [hub](const Args& a) -> Result<json> {
    auto name = event_name(a);
    if (!name) return name.take_error();
    hub->emit(*name);
    return json(nullptr);
  });
  r.add_operation("event:emit_to", [hub](const Args& a) -> Result<json> {
    auto target = a.required_string("target");
    // The target is read first, so when both arguments are missing the error names the target.
    if (!target) return target.take_error();
    auto name = event_name(a);
    if (!name) return name.take_error();
    // The page of "main" is the only listener there is.
    if (*target == "main") hub->emit(*name);
    return json(nullptr);
  });
  return {};
}

}  // namespace kestrova::plugins::events
