#pragma once
// A plugin adds its operations to the registry when the shell initialises it.
// Plugins are initialised in registration order, after the shell's core.
#include <string>

#include "app_handle.h"
#include "result.h"

namespace kestrova::shell {

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string name() const = 0;
  virtual Status init(AppHandle& app) = 0;
};

}  // namespace kestrova::shell
