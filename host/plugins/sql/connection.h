#pragma once
// One SQLite connection as the page uses it: one statement per call, values
// bound by placeholder name ("$k" takes values[k-1]). Not thread-safe: the
// plugin touches each connection from its database's serial queue only.
// connection.cpp opens and guards it (pragmas, authorizer, time limit, kept
// statements), runner.cpp runs the page's calls on it, backup.cpp writes
// "vacuum into" backups.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/core/reply.h"
#include "shell/core/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kestrova::plugins::sql {

using json = nlohmann::json;

// Milliseconds a statement waits for another connection's lock.
inline constexpr int kBusyTimeoutMs = 5000;

// What the rows of one select may come to, counted as their JSON text.
inline constexpr std::size_t kMaxAnswerBytes = std::size_t{256} << 20;

// How long one statement of the page may run before it is stopped. The
// slowest statement of the app (the board of 5,000 pull requests) takes well
// under a second and a writer waits at most the 5 s busy timeout, so no
// statement of the app's own comes near it; a view or trigger that never ends
// would otherwise hold the database's queue, and every read behind it, for
// ever. "vacuum" is not limited: its work ends with the file, and a backup of
// a large store on a slow disk may take longer.
inline constexpr std::chrono::milliseconds kStatementTimeLimit{10'000};

struct SqlGuard {
  // The one folder "vacuum into" may write to (the user's downloads), and
  // there only a new "kestrova-sqlite-backup-….sqlite". Absent: nowhere.
  std::optional<std::filesystem::path> backup_dir;
  std::size_t max_answer_bytes = kMaxAnswerBytes;
  std::chrono::milliseconds statement_time_limit = kStatementTimeLimit;
};

class SqlConnection {
 public:
  // Opens (creating when missing) the file and switches foreign keys on, the
  // busy timeout and synchronous = normal. The page's text is untrusted: the
  // connection is defensive, trusts no function a schema names, and refuses
  // other databases (attach, detach, vacuum into elsewhere) and the tokenizer
  // interface, whose pointers would let a statement call any address.
  // The schema is read once, so a file that is not a database (or whose
  // schema is damaged) fails here; `code`, when given, gets SQLite's result code.
  static Result<std::unique_ptr<SqlConnection>> open(const std::filesystem::path& file, SqlGuard guard = {},
                                                     int* code = nullptr);

  ~SqlConnection();
  SqlConnection(const SqlConnection&) = delete;
  SqlConnection& operator=(const SqlConnection&) = delete;

  // {rowsAffected, lastInsertId}; rows a statement yields are stepped over.
  Result<json> execute(std::string_view query, const json& values);
  // The rows in the order the statement yields them, each keyed by column name,
  // as JSON text.
  Result<shell::JsonText> select(std::string_view query, const json& values);
  // A select of one column whose every value is JSON text (as SQLite's json
  // functions write it) or null: the list of those values, written as they
  // are, so the page parses the answer once instead of a text inside a text.
  // A value that is not valid JSON fails the call.
  Result<shell::JsonText> select_json(std::string_view query, const json& values);

  // The statements of a batch in its wire form (batch_wire.h) one after the
  // other, in one transaction: every statement applied, or none. The answer
  // is each statement's rowsAffected and lastInsertId in turn; a failure
  // names the statement's index (from 0) and the engine's sentence. A
  // statement with "orFail" must yield a row, else the batch fails with that text.
  Result<shell::JsonText> execute_batch(const json& statements, const json& queries = json(),
                                        const json& table = json());

  // SQLite's extended result code of the last call's first failure, 0 when it
  // did not fail in the engine (a refusal of the plugin's own, a bad value).
  int failure_code() const { return failure_code_; }
  // True when SQLite could open the file for reading only.
  bool read_only() const;
  // SQLite's quick check of every page: the first problem it names, nothing
  // for a sound file; a failure when the check itself cannot read the file.
  Result<std::optional<std::string>> quick_check();

  // Gives the page cache's pages back; the next read takes them from the file
  // (the system's cache) again.
  void release_memory();

  // How many prepared statements the connection keeps for their next use.
  static constexpr std::size_t kCachedStatements = 64;

 private:
  struct Counts {
    std::int64_t rows_affected = 0;
    std::int64_t last_insert_id = 0;
  };
  // A cached statement, reset and unbound when the lease ends, so that no
  // statement stays in progress between calls.
  class Lease {
   public:
    explicit Lease(sqlite3_stmt* statement) : statement_(statement) {}
    ~Lease();
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Lease(Lease&& other) noexcept : statement_(std::exchange(other.statement_, nullptr)) {}
    sqlite3_stmt* get() const { return statement_; }

   private:
    sqlite3_stmt* statement_;
  };

  SqlConnection(sqlite3* db, SqlGuard guard) : db_(db), guard_(std::move(guard)) {}
  static int authorize(void* self, int action, const char* a, const char* b, const char* db, const char* trigger);
  // SQLite's progress callback: stops the statement once its time is up.
  static int on_progress(void* self);
  struct Finalize {
    void operator()(sqlite3_stmt* statement) const;
  };
  using Prepared = std::unique_ptr<sqlite3_stmt, Finalize>;

  // Starts a call of the page's: no refusal, no failure yet.
  void begin_call();
  // The refusal's own sentence when the authorizer stopped the statement,
  // else the engine's message.
  std::string failure_text();
  void note_code();
  // The one statement of the text, prepared for this call only.
  Result<Prepared> prepare_once(std::string_view query);
  // The one statement of the text, prepared once and kept for the next call
  // with the same text (the page sends the same few texts again and again).
  Result<Lease> prepare_cached(std::string_view query);
  Result<Counts> run_prepared(sqlite3_stmt* statement, const json& values, std::int64_t* rows_seen);
  // Steps a statement whose values are bound.
  Result<Counts> step_bound(sqlite3_stmt* statement, std::int64_t* rows_seen);
  // One statement of a batch, its values in $k order; with `or_fail`, it must yield a row.
  Result<Counts> run_batch_statement(const std::string& query, const std::vector<const json*>& values,
                                     const std::string* or_fail);
  // While it lives, the statement being stepped is the page's: "vacuum" may
  // attach its target, and the time limit runs unless `limited` is false.
  class Stepping {
   public:
    explicit Stepping(SqlConnection& conn, bool limited = true);
    ~Stepping();
    Stepping(const Stepping&) = delete;
    Stepping& operator=(const Stepping&) = delete;

   private:
    SqlConnection& conn_;
  };
  bool backup_target_allowed(std::string_view target) const;
  // A "vacuum into $1" whose one value is a backup the guard allows.
  bool is_backup(sqlite3_stmt* statement, const json& values) const;
  Result<json> write_backup(sqlite3_stmt* statement, const std::filesystem::path& target);

  sqlite3* db_;
  SqlGuard guard_;
  bool stepping_ = false;  // an attach while stepping is the one "vacuum" makes itself
  // When the statement being stepped is stopped; max while none is limited.
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
  std::string refusal_;
  // The hidden file a backup is being written to, which "vacuum into" may attach meanwhile.
  std::string partial_target_;
  int failure_code_ = 0;
  // Most recently used first.
  std::list<std::pair<std::string, sqlite3_stmt*>> cache_;
  std::unordered_map<std::string_view, std::list<std::pair<std::string, sqlite3_stmt*>>::iterator> cached_;
};

}  // namespace kestrova::plugins::sql
