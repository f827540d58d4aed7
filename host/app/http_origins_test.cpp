#include "app/http_origins.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "shell/core/testing/test_support.h"

using namespace kestrova;
using namespace kestrova::app;

namespace {

// A database with the settings row as the page writes it.
void write_settings(const std::filesystem::path& file, const std::string& value_json) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  // As the page's store keeps it.
  sqlite3_exec(db, "pragma journal_mode = wal", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "create table if not exists app_settings (key text primary key, value_json text not null)", nullptr,
               nullptr, nullptr);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, "insert or replace into app_settings (key, value_json) values ('github-settings', ?1)", -1,
                     &statement, nullptr);
  sqlite3_bind_text(statement, 1, value_json.c_str(), -1, SQLITE_TRANSIENT);
  EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE);
  sqlite3_finalize(statement);
  sqlite3_close(db);
}

TEST(HttpOrigins, OnlyGithubShapedBasesAreTakenFromTheSettings) {
  struct Case {
    const char* base;
    const char* origin;  // empty: not a GitHub API base
  } cases[] = {
      {"https://api.github.com", "https://api.github.com"},
      {"https://ghe.corp.test:8443/api/v3", "https://ghe.corp.test:8443"},
      {"https://github.example.com/api/v3", "https://github.example.com"},
      {"https://localhost:9443/api/v3", ""},
      {"https://127.0.0.1/api/v3", ""},
      {"http://ghe.corp.test/api/v3", ""},
      {"https://ghe.corp.test/api/v3/../x", ""},
      {"https://user@ghe.corp.test/api/v3", ""},
      {"https://notgithubx.test/api/v3", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(github_api_origin_of(c.base), c.origin) << c.base;
}

TEST(HttpOrigins, TheSavedEnterpriseServerAndOpenRouterOrThePublicApi) {
  shell::fake::TempDir dir("kestrova-origins");
  auto file = dir.path / "lumbrel.sqlite";
  const std::vector<std::string> public_api = {"https://api.github.com", "https://openrouter.ai"};
  EXPECT_EQ(allowed_http_origins(file), public_api) << "no database yet";
  write_settings(file, R"({"repositories":["a/b"],"apiBaseUrl":"https://ghe.corp.test:8443/api/v3"})");
  EXPECT_EQ(allowed_http_origins(file),
            (std::vector<std::string>{"https://ghe.corp.test:8443", "https://openrouter.ai"}));
  // A base a page wrote past the settings' own check names no server.
  write_settings(file, R"({"apiBaseUrl":"https://127.0.0.1:9443/api/v3"})");
  EXPECT_EQ(allowed_http_origins(file), public_api);
  write_settings(file, "not json");
  EXPECT_EQ(allowed_http_origins(file), public_api);
}

// One reader kept for the app's life: what it answers follows the settings
// saved after it first read them, and a store replaced or removed under it.
TEST(HttpOrigins, AKeptReaderFollowsLaterSavesAndAReplacedStore) {
  shell::fake::TempDir dir("kestrova-origins-kept");
  auto file = dir.path / "lumbrel.sqlite";
  const std::vector<std::string> public_api = {"https://api.github.com", "https://openrouter.ai"};
  const std::vector<std::string> corp = {"https://ghe.corp.test", "https://openrouter.ai"};
  const std::vector<std::string> other = {"https://github.other.test", "https://openrouter.ai"};
  StoredHttpOrigins origins(file);
  EXPECT_EQ(origins(), public_api) << "no database yet";
  {
    // A store without the settings table yet.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    sqlite3_close(db);
  }
  EXPECT_EQ(origins(), public_api) << "no settings table yet";
  write_settings(file, R"({"apiBaseUrl":"https://ghe.corp.test/api/v3"})");
  EXPECT_EQ(origins(), corp);
  // A writer that keeps its connection open, as the SQL plugin does.
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &writer), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer,
                         "update app_settings set value_json = '{\"apiBaseUrl\":\"https://github.other.test/api/v3\"}'",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  EXPECT_EQ(origins(), other) << "a save through another open connection";
  ASSERT_EQ(sqlite3_exec(writer, "delete from app_settings", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(origins(), public_api) << "settings removed";
  sqlite3_close(writer);

  for (const char* suffix : {"", "-wal", "-shm"})
    std::filesystem::remove(dir.path / (std::string("lumbrel.sqlite") + suffix));
  EXPECT_EQ(origins(), public_api) << "store removed";
  write_settings(file, R"({"apiBaseUrl":"https://ghe.corp.test/api/v3"})");
  EXPECT_EQ(origins(), corp) << "a new store in its place";
}

}  // namespace
