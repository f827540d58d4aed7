#pragma once
// The host's ten commands, all registered here, so this file is the list of
// what the page can call besides the plugin operations. Each decodes its
// arguments by key (failing with the invalid-argument text before any body
// runs) and calls the body: the file-system commands in host/app/commands/,
// the vault password in host/app/vault/, the three tray commands in
// host/app/tray/, the GitHub API base in host/app/http_origins.
#include "plugins/path/path_plugin.h"
#include "shell/core/app_handle.h"

namespace kestrova::app {

// Adds the ten commands to the app's registry. The bodies keep files in the
// folders of `dirs`.
void register_commands(shell::AppHandle& app, const plugins::path::AppDirs& dirs);

}  // namespace kestrova::app
