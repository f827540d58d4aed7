#include "http_origins.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <regex>

#include <nlohmann/json.hpp>

namespace kestrova::app {

namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

constexpr const char* kSettingsQuery = "select value_json from app_settings where key = 'github-settings'";

std::string api_base_of(const std::string& text) {
  auto settings = nlohmann::json::parse(text, nullptr, false);
  if (!settings.is_object()) return {};
  auto base = settings.find("apiBaseUrl");
  return base != settings.end() && base->is_string() ? base->get<std::string>() : std::string();
}

std::vector<std::string> origins_for(const std::string& api_base) {
  std::string github = github_api_origin_of(api_base);
  return {github.empty() ? kPublicGithubApiOrigin : github, kOpenRouterOrigin};
}

}  // namespace

std::string github_api_origin_of(const std::string& api_base_url) {
  // What the settings' own check lets through, already normalised by it.
  static const std::regex enterprise(R"(^https://([a-z0-9.-]+)(:[0-9]{1,5})?/api/v3$)");
  static const std::regex github_host(R"((^|[.-])(github|ghe)([.-]|$))");
  std::string base = lower(api_base_url);
  if (base == kPublicGithubApiOrigin) return kPublicGithubApiOrigin;
  std::smatch match;
  if (!std::regex_match(base, match, enterprise) || !std::regex_search(match[1].str(), github_host)) return {};
  return "https://" + match[1].str() + match[2].str();
}

std::vector<std::string> allowed_http_origins(const std::filesystem::path& database) {
  return StoredHttpOrigins(database)();
}

StoredHttpOrigins::StoredHttpOrigins(std::filesystem::path database) : database_(std::move(database)) {}

StoredHttpOrigins::~StoredHttpOrigins() { close(); }

void StoredHttpOrigins::close() {
  sqlite3_finalize(statement_);
  statement_ = nullptr;
  sqlite3_close(db_);
  db_ = nullptr;
}

std::vector<std::string> StoredHttpOrigins::operator()() {
  std::lock_guard lock(mutex_);
  return origins_for(api_base());
}

std::string StoredHttpOrigins::api_base() {
  struct stat info {};
  if (::stat(database_.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    close();
    return {};
  }
  if (db_ && (info.st_dev != device_ || info.st_ino != inode_)) close();
  if (!db_) {
    if (sqlite3_open_v2(database_.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
      close();
      return {};
    }
    sqlite3_busy_timeout(db_, 1000);
    device_ = info.st_dev;
    inode_ = info.st_ino;
  }
  // Prepared once the table exists; a failure (no table yet) is tried again next time.
  if (!statement_ && sqlite3_prepare_v2(db_, kSettingsQuery, -1, &statement_, nullptr) != SQLITE_OK) {
    sqlite3_finalize(statement_);
    statement_ = nullptr;
    return {};
  }
  std::string text;
  int step = sqlite3_step(statement_);
  if (step == SQLITE_ROW) {
    if (const unsigned char* value = sqlite3_column_text(statement_, 0)) text = reinterpret_cast<const char*>(value);
  }
  // Reset at once: a read left open would hold back the journal's checkpoints.
  sqlite3_reset(statement_);
  if (step != SQLITE_ROW && step != SQLITE_DONE) {
    // A schema change or a busy database: start again from a fresh statement next time.
    sqlite3_finalize(statement_);
    statement_ = nullptr;
  }
  return api_base_of(text);
}

}  // namespace kestrova::app
