#pragma once
// The application's directories on Linux, from the XDG base directories:
// application data ("roaming") under $XDG_DATA_HOME, local data under
// $XDG_STATE_HOME, two distinct folders named after the identifier. Host code
// and the page (through the path:* operations) resolve the same folders.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/plugin.h"
#include "shell/core/result.h"

namespace kestrova::plugins::path {

inline constexpr std::string_view kIdentifier = "dev.lumbrel.desktop";

enum class BaseDirectory { AppData, AppLocalData, AppLog, AppCache, Download, Home, Temp };

// "appData", "appLocalData", "appLog", "appCache", "download", "home", "temp".
std::optional<BaseDirectory> parse_base_directory(std::string_view name);

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> system_env(const char* name);

class PathResolver {
 public:
  explicit PathResolver(EnvLookup env = system_env, std::string identifier = std::string(kIdentifier))
      : env_(std::move(env)), identifier_(std::move(identifier)) {}

  // Neither creates nor checks the directory.
  Result<std::filesystem::path> resolve(BaseDirectory dir) const;

 private:
  Result<std::filesystem::path> home() const;
  // An XDG variable when it holds an absolute path, else $HOME/<fallback>.
  Result<std::filesystem::path> xdg(const char* var, const char* fallback) const;
  Result<std::filesystem::path> download() const;

  EnvLookup env_;
  std::string identifier_;
};

// The process's own environment.
Result<std::filesystem::path> resolve(BaseDirectory dir);

// The app's own folders, resolved once at start and handed to every part that
// keeps files there, so all of them agree on one environment. Neither created
// nor checked.
struct AppDirs {
  std::filesystem::path data;        // application data ("roaming")
  std::filesystem::path local_data;  // local data: log, vault password, scratch
  std::filesystem::path log;         // "logs" of the local data
  std::optional<std::filesystem::path> cache;
  std::optional<std::filesystem::path> download;  // where backups may go
};

// Fails when the application or local data folder cannot be resolved.
Result<AppDirs> resolve_app_dirs(const PathResolver& resolver = PathResolver());

// The folder `name` of `dir` ("mirrors" of the application data folder) with
// the links above it resolved and the folder itself as named: a link planted
// in its place leads elsewhere, so what lies through it is not inside it.
Result<std::filesystem::path> app_folder(const std::filesystem::path& dir, std::string_view name);

// Whether `path` (links already resolved) is `folder` or lies below it,
// compared component by component ("/w/trees-x" is not inside "/w/trees").
bool is_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

// Lexical path operations on "/"-separated texts, as the page expects them.
std::string normalize(std::string_view path);
std::string join(const std::vector<std::string>& parts);
std::string resolve_paths(const std::vector<std::string>& parts, std::string_view cwd);
std::string dirname(std::string_view path);
std::string basename(std::string_view path, std::string_view ext = {});
std::string extname(std::string_view path);
inline bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

// The path:* operations of the page.
class PathPlugin : public shell::Plugin {
 public:
  std::string name() const override { return "path"; }
  Status init(shell::AppHandle& app) override;
};

}  // namespace kestrova::plugins::path
