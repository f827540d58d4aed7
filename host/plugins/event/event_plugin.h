#pragma once
// event:listen / event:unlisten / event:emit / event:emit_to: the page's side
// of the host events. Payloads are always null; only the name travels.
#include "shell/core/plugin.h"

namespace kestrova::plugins::event {

// Letters, digits, "-", "/", ":" and "_"; not empty.
bool valid_event_name(std::string_view name);

class EventPlugin : public shell::Plugin {
 public:
  std::string name() const override { return "event"; }
  Status init(shell::AppHandle& app) override;
};

}  // namespace kestrova::plugins::event
