#pragma once
// One SQLite connection as the page uses it: one statement per call, values
// bound by placeholder name ("$k" takes values[k-1]). Not thread-safe: the
// plugin touches each connection from its database's serial queue only.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/core/result.h"

struct sqlite3;

namespace kestrova::plugins {

using json = nlohmann::json;

// Milliseconds a statement waits for another connection's lock.
inline constexpr int kBusyTimeoutMs = 5000;

class SqlConnection {
 public:
  // Opens (creating when missing) the file and switches foreign keys on, the
  // busy timeout and synchronous = normal.
  static Result<std::unique_ptr<SqlConnection>> open(const std::filesystem::path& file);

  ~SqlConnection();
  SqlConnection(const SqlConnection&) = delete;
  SqlConnection& operator=(const SqlConnection&) = delete;

  // {rowsAffected, lastInsertId}; rows a statement yields are stepped over.
  Result<json> execute(std::string_view query, const json& values);
  // The rows in the order the statement yields them, each keyed by column name.
  Result<json> select(std::string_view query, const json& values);

 private:
  explicit SqlConnection(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

}  // namespace kestrova::plugins
