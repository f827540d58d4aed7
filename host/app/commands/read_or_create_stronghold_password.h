#pragma once
#include <optional>
#include <string>

#include "shell/core/app_handle.h"
#include "shell/core/args.h"
#include "shell/core/result.h"

namespace kestrova::app {

// `read_or_create_stronghold_password`: the vault password: 64 lower-case hex digits from the secure random source, kept in "stronghold-unlock-secret.txt" in the local data directory; a legacy password is stored once as received.
// Not built yet: answers "read_or_create_stronghold_password is not available yet."
Result<std::string> read_or_create_stronghold_password(shell::AppHandle& app, std::optional<std::string> legacy_password);

}  // namespace kestrova::app
