#include "fs_commands.h"

#include <algorithm>
#include <cctype>

#include "plugins/paths/paths_plugin.h"

namespace kestrova::app {

namespace fs = std::filesystem;

namespace {

bool valid_utf8(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += n + 1;
  }
  return true;
}

// Invalid sequences become U+FFFD, one per bad byte.
std::string lossy_utf8(const std::string& s) {
  if (valid_utf8(s)) return s;
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 1;
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0xC0) len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    if (i + len <= s.size() && valid_utf8(s.substr(i, len)) && c >= 0x80) {
      out += s.substr(i, len);
      i += len;
    } else if (c < 0x80) {
      out += s[i++];
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

}  // namespace

std::string io_error_text(const std::error_code& error) {
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

Result<fs::path> mirrors_dir(shell::AppHandle&) {
  auto dir = KESTROVA_TRY(plugins::paths::app_data_dir());
  return dir / "mirrors";
}

Status remove_path(const fs::path& path) {
  std::error_code ec;
  auto st = fs::symlink_status(path, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return {};
    return make_error(io_error_text(ec));
  }
  if (st.type() == fs::file_type::not_found) return {};
  if (st.type() == fs::file_type::directory) {
    fs::remove_all(path, ec);  // links inside are removed as links
  } else {
    fs::remove(path, ec);
  }
  if (ec) return make_error(io_error_text(ec));
  return {};
}

Result<std::vector<std::string>> mirror_dir_names(shell::AppHandle& app) {
  auto dir = KESTROVA_TRY(mirrors_dir(app));
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return std::vector<std::string>{};
    return make_error(io_error_text(ec));
  }
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return make_error(io_error_text(ec));
    std::error_code kind_error;
    bool is_dir = fs::is_directory(it->path(), kind_error);  // follows links
    if (kind_error || !is_dir) continue;
    std::string name = it->path().filename().string();
    if (!valid_utf8(name)) continue;
    names.push_back(std::move(name));
  }
  if (ec) return make_error(io_error_text(ec));
  std::sort(names.begin(), names.end());  // by bytes: capitals first
  return names;
}

Status delete_all_mirrors(shell::AppHandle& app) {
  auto dir = KESTROVA_TRY(mirrors_dir(app));
  return remove_path(dir);
}

bool is_safe_mirror_name(const std::string& name) {
  // ".." inside a name ("a..b__c.git") stays in the folder; only the whole
  // name "." or ".." would not.
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) return false;
  if (name.find('\0') != std::string::npos) return false;
  // A drive prefix ("C:") would leave the folder on some systems; never a mirror name.
  if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) return false;
  return true;
}

Status remove_mirror_dir(shell::AppHandle& app, const std::string& name) {
  if (!is_safe_mirror_name(name)) return make_error(kUnsafeMirrorNameText + name);
  auto dir = KESTROVA_TRY(mirrors_dir(app));
  return remove_path(dir / name);
}

Result<std::string> codex_scratch_dir(shell::AppHandle&) {
  auto local = KESTROVA_TRY(plugins::paths::app_local_data_dir());
  fs::path dir = local / "codex-scratch";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return make_error(io_error_text(ec));
  return lossy_utf8(dir.string());
}

}  // namespace kestrova::app
