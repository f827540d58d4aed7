// SQLite's own time for statements the app sent, as the benchmark's floor:
// the system's SQLite (the library the host links) replays a log of calls on
// a database file with the host's settings, each statement prepared once and
// bound as the SQL plugin binds, each batch in one transaction.
//
//   c++ -O2 -std=c++20 bench/sql-replay.cpp -lsqlite3 -o sql-replay
//   sql-replay DATABASE LOG.json   (prints one duration in ms per call, as JSON)
//
// The log is a list of {kind: "execute"|"select"|"batch", query, values} or
// {kind: "batch", statements: [{query, values}]}; reading and parsing it is
// not timed.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <unordered_map>

using json = nlohmann::json;

namespace {

sqlite3* db = nullptr;
std::unordered_map<std::string, sqlite3_stmt*> prepared;

[[noreturn]] void die(const std::string& why) {
  std::cerr << why << ": " << (db ? sqlite3_errmsg(db) : "") << "\n";
  std::exit(1);
}

void exec(const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) die(sql);
}

void run(const std::string& query, const json& values) {
  auto& stmt = prepared[query];
  if (!stmt && sqlite3_prepare_v3(db, query.c_str(), static_cast<int>(query.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                                  nullptr) != SQLITE_OK) {
    die(query);
  }
  int count = sqlite3_bind_parameter_count(stmt);
  for (int slot = 1; slot <= count; ++slot) {
    const char* name = sqlite3_bind_parameter_name(stmt, slot);
    std::size_t k = std::stoul(name + 1);
    const json& v = values.at(k - 1);
    if (v.is_null()) {
      sqlite3_bind_null(stmt, slot);
    } else if (v.is_number_integer()) {
      sqlite3_bind_int64(stmt, slot, v.get<std::int64_t>());
    } else if (v.is_number()) {
      sqlite3_bind_double(stmt, slot, v.get<double>());
    } else {
      const auto& s = v.get_ref<const std::string&>();
      sqlite3_bind_text64(stmt, slot, s.data(), s.size(), SQLITE_STATIC, SQLITE_UTF8);
    }
  }
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {}
  if (rc != SQLITE_DONE) die(query);
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) die("usage: sql-replay DATABASE LOG.json");
  std::ifstream in(argv[2]);
  std::stringstream text;
  text << in.rdbuf();
  json log = json::parse(text.str());
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) die("open");
  for (const char* pragma : {"pragma foreign_keys = on", "pragma synchronous = normal", "pragma journal_mode = wal",
                             "pragma cache_size = -16384"}) {
    exec(pragma);
  }
  static const json none = json::array();
  json durations = json::array();
  for (const auto& call : log) {
    auto started = std::chrono::steady_clock::now();
    if (call.at("kind") == "batch") {
      exec("begin immediate");
      for (const auto& statement : call.at("statements")) {
        run(statement.at("query"), statement.contains("values") ? statement.at("values") : none);
      }
      exec("commit");
    } else {
      run(call.at("query"), call.contains("values") ? call.at("values") : none);
    }
    durations.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
  }
  for (auto& [_, stmt] : prepared) sqlite3_finalize(stmt);
  sqlite3_close(db);
  std::cout << durations.dump() << "\n";
}
