#pragma once
// The servers the page's HTTP requests may reach: the GitHub API the app's
// settings name (the public one unless an Enterprise base is set) and
// OpenRouter. Read from the database the page keeps its settings in, at each
// request, so a saved Enterprise base counts at once; a page can only name a
// server through the settings, and those only take GitHub's own shapes.
#include <sqlite3.h>
#include <sys/types.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace kestrova::app {

inline constexpr const char* kPublicGithubApiOrigin = "https://api.github.com";
inline constexpr const char* kOpenRouterOrigin = "https://openrouter.ai";

// The origin of a GitHub API base as the settings store it: "https://api.github.com"
// or "https://<github or ghe host>[:port]/api/v3"; empty for anything else.
std::string github_api_origin_of(const std::string& api_base_url);

// The origins for the settings in `database` ("app_settings", key
// "github-settings"); the public GitHub API when none is readable.
std::vector<std::string> allowed_http_origins(const std::filesystem::path& database);

// The same, read at each call through one kept read-only connection: opening
// the file at each request parsed the whole schema again, a sync's hundreds
// of times on the main thread. A file replaced or removed is opened afresh.
class StoredHttpOrigins {
 public:
  explicit StoredHttpOrigins(std::filesystem::path database);
  ~StoredHttpOrigins();
  StoredHttpOrigins(const StoredHttpOrigins&) = delete;
  StoredHttpOrigins& operator=(const StoredHttpOrigins&) = delete;

  std::vector<std::string> operator()();

 private:
  std::string api_base();
  void close();

  std::filesystem::path database_;
  std::mutex mutex_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* statement_ = nullptr;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

}  // namespace kestrova::app
