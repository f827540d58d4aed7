#include "http_origins.h"

#include <sqlite3.h>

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

std::string stored_api_base(const std::filesystem::path& database) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(database, ec)) return {};
  sqlite3* db = nullptr;
  std::string uri = database.string();
  if (sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return {};
  }
  sqlite3_busy_timeout(db, 1000);
  std::string text;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, "select value_json from app_settings where key = 'github-settings'", -1, &statement,
                         nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    if (const unsigned char* value = sqlite3_column_text(statement, 0)) text = reinterpret_cast<const char*>(value);
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  auto settings = nlohmann::json::parse(text, nullptr, false);
  if (!settings.is_object()) return {};
  auto base = settings.find("apiBaseUrl");
  return base != settings.end() && base->is_string() ? base->get<std::string>() : std::string();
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
  std::string github = github_api_origin_of(stored_api_base(database));
  return {github.empty() ? kPublicGithubApiOrigin : github, kOpenRouterOrigin};
}

}  // namespace kestrova::app
