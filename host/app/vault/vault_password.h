#pragma once
// The vault password the page opens its snapshot with. It lives in
// "stronghold-unlock-secret.txt" in the local data directory, readable by its
// owner only, away from the roaming folder that holds the snapshot.
#include <filesystem>
#include <optional>
#include <string>

#include "shell/core/result.h"

namespace kestrova::app::vault {

inline constexpr const char* kVaultPasswordFileName = "stronghold-unlock-secret.txt";

// The stored password (trimmed), or a new one written first: the legacy
// password when one is handed over, else 32 random bytes as 64 hex digits.
// Error texts name files and causes, never a password.
Result<std::string> read_or_create_stronghold_password(const std::filesystem::path& local_data_dir,
                                                       const std::optional<std::string>& legacy_password);

}  // namespace kestrova::app::vault
