#pragma once
// File helpers of the vault: whole-file reads that tell "missing" apart from
// failures, private folders, and writes that replace a file atomically so a
// crash leaves either the old content or the new one, never a torn file.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "shell/core/result.h"

namespace kestrova::plugins::vault {

// "No such file or directory (os error 2)"
std::string system_error_text(int error_number);

// The file's bytes; nothing when the file does not exist.
Result<std::optional<std::vector<unsigned char>>> read_whole_file(const std::filesystem::path& file);

// Creates the folder and its missing parents, each new one readable by the owner only.
Status create_private_directories(const std::filesystem::path& dir);

struct WriteHooks {
  // Runs after the temporary file is written and flushed, before the rename.
  // Tests use it to fail or to stop the process at the worst moment.
  std::function<Status()> before_rename;
};

// Writes a temporary file beside the target (mode 0600), flushes it, renames
// it over the target and flushes the folder. On failure the target is as before.
Status write_file_atomically(const std::filesystem::path& target, std::span<const unsigned char> bytes,
                             const WriteHooks& hooks = {});

// Like write_file_atomically, but never replaces an existing file: answers
// false when the target already existed (its content untouched).
Result<bool> create_file_exclusively(const std::filesystem::path& target, std::span<const unsigned char> bytes);

}  // namespace kestrova::plugins::vault
