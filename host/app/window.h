#pragma once
#include <string>
#include <vector>

#include "shell/core/app_handle.h"

namespace kestrova::app {

// Brings "main" back: shown, restored, focused, in that order; each request's
// outcome is ignored. No window "main": nothing happens.
void show_main_window(shell::AppHandle& app);

// The single-instance callback: a second launch only brings the window back;
// its arguments and working directory have no effect.
void handle_second_instance(shell::AppHandle& app, std::vector<std::string> args, std::string cwd);

}  // namespace kestrova::app
