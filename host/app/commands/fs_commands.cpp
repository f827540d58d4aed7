/*
 * Locates, lists and deletes the mirror folders and creates the scratch folder. Paths are worked
 * out from the given dirs at each call, and file system errors become text through io_error_text.
 * Both deleting commands end in remove_path.
 */
#include "fs_commands.h"

#include <algorithm>

#include "app/review/review_policy.h"
#include "shell/core/utf8.h"

namespace kestrova::app {

namespace fs = std::filesystem;

std::string io_error_text(const std::error_code& error) {
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

fs::path mirrors_dir(const plugins::path::AppDirs& dirs) { return review::review_folders(dirs).mirrors; }

Status remove_path(const fs::path& path) {
  std::error_code ec;
  auto st = fs::symlink_status(path, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return {};
    return make_error(io_error_text(ec));
  }
  // A missing path can also come back as a type without an error; either way there is nothing to
  // remove.
  if (st.type() == fs::file_type::not_found) return {};
  if (st.type() == fs::file_type::directory) {
    fs::remove_all(path, ec);  // links inside are removed as links
  } else {
    fs::remove(path, ec);
  }
  if (ec) return make_error(io_error_text(ec));
  return {};
}

Result<std::vector<std::string>> mirror_dir_names(const plugins::path::AppDirs& dirs) {
  auto dir = mirrors_dir(dirs);
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return std::vector<std::string>{};
    return make_error(io_error_text(ec));
  }
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return make_error(io_error_text(ec));
    // Kept apart from ec, so one unreadable entry is skipped and does not fail the listing.
    std::error_code kind_error;
    bool is_dir = fs::is_directory(it->path(), kind_error);  // follows links
    if (kind_error || !is_dir) continue;
    std::string name = it->path().filename().string();
    if (!shell::is_valid_utf8(name)) continue;
    names.push_back(std::move(name));
  }
  // A failed increment makes the iterator equal to the end and leaves the loop, so its error is
  // caught here.
  if (ec) return make_error(io_error_text(ec));
  std::sort(names.begin(), names.end());  // by bytes: capitals first
  return names;
}

Status delete_all_mirrors(const plugins::path::AppDirs& dirs) { return remove_path(mirrors_dir(dirs)); }

Status remove_mirror_dir(const plugins::path::AppDirs& dirs, const std::string& name) {
  // Checked before the join: ".." would climb out, and an absolute name would replace the folder.
  if (!review::is_safe_mirror_name(name)) return make_error(review::kUnsafeMirrorNameText + name);
  return remove_path(mirrors_dir(dirs) / name);
}

Result<std::string> codex_scratch_dir(const plugins::path::AppDirs& dirs) {
  fs::path dir = review::review_folders(dirs).codex_scratch;
  std::error_code ec;
  // A folder that already exists is no error.
  fs::create_directories(dir, ec);
  if (ec) return make_error(io_error_text(ec));
  return shell::to_valid_utf8(dir.string());
}

}  // namespace kestrova::app
