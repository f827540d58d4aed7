#pragma once
// The host's ten commands. Each row of the table decodes its arguments by key
// (failing with the invalid-argument text before any body runs) and calls the
// body: the file-system commands in host/app/commands/, the vault password in
// host/app/vault/, the three tray commands in host/app/tray/, the GitHub API
// base in host/app/http_origins.
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/app_handle.h"
#include "shell/core/args.h"
#include "shell/core/reply.h"

namespace kestrova::app {

struct CommandRow {
  std::string_view name;
  Result<shell::json> (*run)(shell::AppHandle& app, const shell::Args& args);
};

// The table, in the order of the contract.
const std::vector<CommandRow>& command_table();

// True when `name` is one of the ten (exact, case-sensitive); the answer has
// then been sent. False leaves the call to the shell's command-not-found error.
bool dispatch_command(shell::AppHandle& app, const std::string& name, const shell::json& args,
                      const shell::Reply& reply);

}  // namespace kestrova::app
