#pragma once
// The host commands on the app's own directories: the git mirrors under the
// application data directory, and the Codex scratch folder under the local one.
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "plugins/path/path_plugin.h"
#include "shell/core/result.h"

namespace kestrova::app {

// "mirrors" in the application data directory; neither created nor checked.
std::filesystem::path mirrors_dir(const plugins::path::AppDirs& dirs);

// Removes that one path without following links: a directory with its tree,
// anything else (a file, a link to a file or a directory) as a single entry.
Status remove_path(const std::filesystem::path& path);

// The system's text for the error, with its code: "No such file or directory (os error 2)".
std::string io_error_text(const std::error_code& error);

Result<std::vector<std::string>> mirror_dir_names(const plugins::path::AppDirs& dirs);
Status delete_all_mirrors(const plugins::path::AppDirs& dirs);
// Only a name review::is_safe_mirror_name takes.
Status remove_mirror_dir(const plugins::path::AppDirs& dirs, const std::string& name);
Result<std::string> codex_scratch_dir(const plugins::path::AppDirs& dirs);

}  // namespace kestrova::app
