/*
 * Resolves the base directories from environment variables with fallbacks below the home
 * directory, computes paths as plain text, and offers both to the page as path:* operations.
 * PathResolver reads variables through its lookup function, but may also consult the user database
 * for the home directory and user-dirs.dirs for downloads. The text functions build on normalize
 * and strip_trailing and never touch the file system. The operations first take their arguments
 * through Args, which can refuse them, and then call these functions; creating the downloads
 * folder is their one change to the disk.
 */
#include "path_plugin.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "shell/core/args.h"

namespace kestrova::plugins::path {

namespace fs = std::filesystem;
using shell::Args;
using shell::json;

// The match is exact and case-sensitive: "appData" is known, "AppData" gives nullopt.
std::optional<BaseDirectory> parse_base_directory(std::string_view name) {
  struct Name {
    std::string_view text;
    BaseDirectory dir;
  };
  static constexpr Name names[] = {
      {"appData", BaseDirectory::AppData},   {"appLocalData", BaseDirectory::AppLocalData},
      {"appLog", BaseDirectory::AppLog},     {"appCache", BaseDirectory::AppCache},
      {"download", BaseDirectory::Download}, {"home", BaseDirectory::Home},
      {"temp", BaseDirectory::Temp},
  };
  for (const auto& n : names) {
    if (n.text == name) return n.dir;
  }
  return std::nullopt;
}

// A variable set to nothing comes back as an empty string, not nullopt; the resolver's is_absolute
// checks then pass over it. The value is copied because a later setenv may invalidate getenv's
// pointer.
std::optional<std::string> system_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

Result<fs::path> PathResolver::home() const {
  if (auto h = env_("HOME"); h && is_absolute(*h)) return fs::path(*h);
  // No usable HOME: ask the user database, as login shells do.
  struct passwd pw {};
  struct passwd* found = nullptr;
  // Holds the strings that the entry points to, so the path must be built from pw_dir before this
  // buffer goes away.
  std::vector<char> buf(16384);
  // getpwuid_r also returns 0 when the user has no entry and then leaves `found` null, so both
  // must be tested.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      is_absolute(found->pw_dir)) {
    return fs::path(found->pw_dir);
  }
  return make_error("could not resolve the home directory: HOME is not set to an absolute path");
}

Result<fs::path> PathResolver::xdg(const char* var, const char* fallback) const {
  // Relative values are invalid by the XDG rules and are ignored.
  if (auto v = env_(var); v && is_absolute(*v)) return fs::path(*v);
  // Asked for only when the variable is of no use, so an absolute XDG value works even without a
  // home directory.
  auto h = KESTROVA_TRY(home());
  return h / fallback;
}

Result<fs::path> PathResolver::download() const {
  // Comes first because the $HOME expansion, the comparison and the last fallback all use it;
  // without a home directory this fails even if XDG_DOWNLOAD_DIR is set.
  auto h = KESTROVA_TRY(home());
  if (auto v = env_("XDG_DOWNLOAD_DIR"); v && is_absolute(*v)) return fs::path(*v);
  auto config = xdg("XDG_CONFIG_HOME", ".config");
  if (config) {
    // A missing file needs no check: the first getline fails and the default below applies.
    std::ifstream in(*config / "user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
      const std::string key = "XDG_DOWNLOAD_DIR=\"";
      if (!line.starts_with(key) || !line.ends_with("\"")) continue;
      // Cuts off the key and the closing quote. For XDG_DOWNLOAD_DIR="/dl" the line has 22
      // characters and the key 18, which leaves 22 - 18 - 1 = 3: "/dl".
      std::string value = line.substr(key.size(), line.size() - key.size() - 1);
      // Skips the five characters of "$HOME": with /home/u, "$HOME/Files" becomes "/home/u/Files".
      if (value.starts_with("$HOME")) value = h.string() + value.substr(5);
      // An entry equal to the home directory names no separate downloads folder, so it is passed
      // over and reading goes on.
      if (is_absolute(value) && fs::path(value) != h) return fs::path(value);
    }
  }
  return h / "Downloads";
}

Result<fs::path> PathResolver::resolve(BaseDirectory dir) const {
  switch (dir) {
    case BaseDirectory::AppData: {
      auto d = KESTROVA_TRY(xdg("XDG_DATA_HOME", ".local/share"));
      return d / identifier_;
    }
    case BaseDirectory::AppLocalData: {
      auto d = KESTROVA_TRY(xdg("XDG_STATE_HOME", ".local/state"));
      return d / identifier_;
    }
    case BaseDirectory::AppLog: {
      // Goes through the local data folder, so the logs follow XDG_STATE_HOME and the identifier
      // is already in the path.
      auto d = KESTROVA_TRY(resolve(BaseDirectory::AppLocalData));
      return d / "logs";
    }
    case BaseDirectory::AppCache: {
      auto d = KESTROVA_TRY(xdg("XDG_CACHE_HOME", ".cache"));
      return d / identifier_;
    }
    case BaseDirectory::Download:
      return download();
    case BaseDirectory::Home:
      return home();
    case BaseDirectory::Temp: {
      // Needs no home directory and cannot fail: without an absolute TMPDIR it is /tmp.
      if (auto t = env_("TMPDIR"); t && is_absolute(*t)) return fs::path(*t);
      return fs::path("/tmp");
    }
  }
  // Each enumerator returns above; only a value cast from outside the enumeration gets here.
  return make_error("unknown base directory");
}

Result<fs::path> resolve(BaseDirectory dir) { return PathResolver().resolve(dir); }

Result<AppDirs> resolve_app_dirs(const PathResolver& resolver) {
  auto data = resolver.resolve(BaseDirectory::AppData);
  if (!data) return make_error("could not resolve app data path: " + data.error());
  auto local = resolver.resolve(BaseDirectory::AppLocalData);
  if (!local) return make_error("could not resolve app local data path: " + local.error());
  AppDirs dirs{.data = std::move(*data), .local_data = std::move(*local), .log = {}, .cache = {}, .download = {}};
  dirs.log = KESTROVA_TRY(resolver.resolve(BaseDirectory::AppLog));
  // A cache or downloads folder that cannot be resolved stays nullopt and does not fail the whole
  // call, unlike the three folders before.
  if (auto cache = resolver.resolve(BaseDirectory::AppCache)) dirs.cache = std::move(*cache);
  if (auto download = resolver.resolve(BaseDirectory::Download)) dirs.download = std::move(*download);
  return dirs;
}

Result<fs::path> app_folder(const fs::path& dir, std::string_view name) {
  std::error_code ec;
  // The weak form accepts a `dir` that does not exist yet. `name` is appended afterwards, so a
  // link standing in its place is not followed.
  fs::path real = fs::weakly_canonical(dir, ec);
  if (ec) return make_error("could not resolve " + dir.string() + ": " + ec.message());
  return real / std::string(name);
}

// Walks both paths in step until `folder` runs out. "/w/trees/a" matches all of "/w/trees" and is
// inside; "/w" ends first and is not. An empty `folder` has no components and so contains every
// path.
bool is_inside(const fs::path& path, const fs::path& folder) {
  auto c = path.begin();
  for (auto p = folder.begin(); p != folder.end(); ++p, ++c) {
    if (p->empty()) continue;  // a trailing separator
    if (c == path.end() || *c != *p) return false;
  }
  return true;
}

std::string normalize(std::string_view path) {
  if (path.empty()) return ".";
  bool absolute = path.front() == '/';
  // Noted now because splitting loses the last slash; "/a//b/../c/" must come out as "/a/c/".
  bool trailing = path.back() == '/';
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view seg = path.substr(i, j - i);
    i = j + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      // ".." removes the name before it, but never another "..". With nothing to remove it is kept
      // in a relative path and dropped at the root. "../x/../../y" thus goes "..", "../x", "..",
      // "../..", "../../y", while "/.." is "/".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!absolute) {
        parts.push_back(seg);
      }
      continue;
    }
    parts.push_back(seg);
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  // A relative path that cancels out, such as "a/..", becomes ".", and returning here keeps a
  // trailing slash from being added to it.
  if (out.empty()) return absolute ? "/" : ".";
  if (trailing && out != "/") out += '/';
  return out;
}

// An absolute part does not start afresh, unlike in resolve_paths: "/a" and "/b" give "/a/b".
// Empty parts are skipped, and no parts at all give ".".
std::string join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& p : parts) {
    if (p.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += p;
  }
  return normalize(joined);
}

std::string resolve_paths(const std::vector<std::string>& parts, std::string_view cwd) {
  std::string resolved;
  // Builds from the right and stops at the first absolute part, since whatever stands before it
  // has no effect: "/a", "/b", "c/" gives "/b/c" once the trailing slash is removed.
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (it->empty()) continue;
    resolved = resolved.empty() ? *it : *it + "/" + resolved;
    if (is_absolute(*it)) break;
  }
  // Reached without an absolute part; if nothing was collected, the result is `cwd` alone.
  if (!is_absolute(resolved)) resolved = std::string(cwd) + (resolved.empty() ? "" : "/" + resolved);
  std::string out = normalize(resolved);
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

namespace {
// Keeps the last character, so "///" becomes "/" and not an empty text.
std::string_view strip_trailing(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}
}  // namespace

// Works on the text as given, without normalizing: "/a//b/../c/" gives "/a//b/..".
std::string dirname(std::string_view path) {
  if (path.empty()) return ".";
  path = strip_trailing(path);
  if (path == "/") return "/";
  auto pos = path.rfind('/');
  if (pos == std::string_view::npos) return ".";
  if (pos == 0) return "/";
  // Stripped once more because of doubled separators: "a//b" is cut to "a/" and must give "a".
  return std::string(strip_trailing(path.substr(0, pos)));
}

std::string basename(std::string_view path, std::string_view ext) {
  path = strip_trailing(path);
  if (path == "/") return "";
  auto pos = path.rfind('/');
  std::string base(pos == std::string_view::npos ? path : path.substr(pos + 1));
  // The name must be longer than `ext`, so "file.txt" loses ".txt" but a file named ".txt" keeps
  // its whole name.
  if (!ext.empty() && base.size() > ext.size() && base.ends_with(ext)) base.resize(base.size() - ext.size());
  return base;
}

std::string extname(std::string_view path) {
  std::string base = basename(path);
  // Without this the last dot of "..", at position 1, would pass for an extension.
  if (base == "..") return "";
  auto dot = base.rfind('.');
  // A dot in front marks a hidden file, not an extension: ".bashrc" gives "". Otherwise the last
  // dot counts, so "archive.tar.gz" gives ".gz".
  if (dot == std::string::npos || dot == 0) return "";
  return base.substr(dot);
}

namespace {
Result<std::vector<std::string>> path_list(const Args& a) {
  // "paths" (list) or a single "path".
  if (a.find("paths")) return a.required_path_list("paths");
  auto one = KESTROVA_TRY(a.required_path("path"));
  return std::vector<std::string>{one};
}
}  // namespace

// The handlers capture nothing, so they do not depend on this object's lifetime, and the
// directories are resolved from the process environment anew at each call.
Status PathPlugin::init(shell::AppHandle& app) {
  auto& r = app.registry();
  r.add_operation("path:resolve_directory", [](const Args& a) -> Result<json> {
    auto name = KESTROVA_TRY(a.required_string("directory"));
    auto dir = parse_base_directory(name);
    if (!dir) return a.invalid("directory", "unknown directory \"" + name + "\"");
    auto create = KESTROVA_TRY(a.optional_bool("create"));
    auto p = KESTROVA_TRY(path::resolve(*dir));
    // Only the downloads folder is made on request: a backup goes there, and
    // a new account may not have one yet. The app's own folders are the
    // host's to make.
    if (create.value_or(false)) {
      if (*dir != BaseDirectory::Download) return a.invalid("create", "only the \"download\" directory is created");
      std::error_code ec;
      fs::create_directories(p, ec);
      if (ec) return make_error("Could not create the folder " + p.string() + ": " + ec.message() + ".");
      // create_directories accepts a folder that already exists; this makes sure that what stands
      // there now really is one before its path is returned.
      if (!fs::is_directory(p, ec))
        return make_error("Could not create the folder " + p.string() + ": it is not a folder.");
    }
    return json(p.string());
  });
  r.add_operation("path:join", [](const Args& a) -> Result<json> {
    auto parts = KESTROVA_TRY(a.required_path_list("paths"));
    return json(join(parts));
  });
  r.add_operation("path:resolve", [](const Args& a) -> Result<json> {
    auto parts = KESTROVA_TRY(path_list(a));
    std::error_code ec;
    auto cwd = fs::current_path(ec);
    // If the working directory cannot be read, relative parts are resolved against the root.
    return json(resolve_paths(parts, ec ? "/" : cwd.string()));
  });
  r.add_operation("path:normalize", [](const Args& a) -> Result<json> {
    auto p = KESTROVA_TRY(a.required_path("path"));
    return json(normalize(p));
  });
  r.add_operation("path:dirname", [](const Args& a) -> Result<json> {
    auto p = KESTROVA_TRY(a.required_path("path"));
    return json(dirname(p));
  });
  r.add_operation("path:extname", [](const Args& a) -> Result<json> {
    auto p = KESTROVA_TRY(a.required_path("path"));
    return json(extname(p));
  });
  r.add_operation("path:basename", [](const Args& a) -> Result<json> {
    auto p = KESTROVA_TRY(a.required_path("path"));
    auto ext = KESTROVA_TRY(a.optional_string("ext"));
    return json(basename(p, ext.value_or("")));
  });
  r.add_operation("path:is_absolute", [](const Args& a) -> Result<json> {
    auto p = KESTROVA_TRY(a.required_path("path"));
    return json(is_absolute(p));
  });
  return {};
}

}  // namespace kestrova::plugins::path
