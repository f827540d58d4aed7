#include "connection.h"

#include <sqlite3.h>
#include <strings.h>

#include "statement_text.h"

namespace kestrova::plugins::sql {

namespace {

std::string errmsg(sqlite3* db) { return sqlite3_errmsg(db); }

// "10 s", or "250 ms" for a limit below a whole second.
std::string duration_text(std::chrono::milliseconds limit) {
  auto ms = limit.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// VM steps between two looks at the clock: a look costs far less than them.
constexpr int kProgressSteps = 1000;

}  // namespace

int SqlConnection::authorize(void* self_ptr, int action, const char* a, const char* b, const char*, const char*) {
  auto* self = static_cast<SqlConnection*>(self_ptr);
  auto refuse = [self](std::string why) {
    if (self->refusal_.empty()) self->refusal_ = std::move(why);
    return SQLITE_DENY;
  };
  switch (action) {
    case SQLITE_FUNCTION:
      if (b && ::strcasecmp(b, "fts3_tokenizer") == 0) {
        return refuse("The SQL function fts3_tokenizer is not allowed.");
      }
      return SQLITE_OK;
    case SQLITE_ATTACH:
      // "vacuum" attaches its target itself while it runs: "" for a plain
      // vacuum, the file for "vacuum into".
      if (self->stepping_) {
        std::string_view target = a ? a : "";
        if (target.empty() || (!self->partial_target_.empty() && target == self->partial_target_)) return SQLITE_OK;
        if (self->backup_target_allowed(target)) return SQLITE_OK;
        return refuse("vacuum into writes only a new kestrova-sqlite-backup-….sqlite file in the downloads folder: " +
                      std::string(target) + " is refused.");
      }
      return refuse("ATTACH is not allowed: the page works on its own database only.");
    case SQLITE_DETACH:
      if (self->stepping_) return SQLITE_OK;
      return refuse("DETACH is not allowed: the page works on its own database only.");
    // The app's schema has no trigger and no view: one planted on an app
    // table would run with every write or read of it. Dropping stays open.
    case SQLITE_CREATE_TRIGGER:
    case SQLITE_CREATE_TEMP_TRIGGER:
      return refuse("CREATE TRIGGER is not allowed: the app's schema has no triggers.");
    case SQLITE_CREATE_VIEW:
    case SQLITE_CREATE_TEMP_VIEW:
      return refuse("CREATE VIEW is not allowed: the app's schema has no views.");
    case SQLITE_PRAGMA:
      // Reading it is harmless; turning it back on is not.
      if (a && b && ::strcasecmp(a, "trusted_schema") == 0) {
        return refuse("pragma trusted_schema cannot be changed.");
      }
      // Process-wide: it would move every connection's temporary files.
      for (const char* name : {"temp_store_directory", "data_store_directory"}) {
        if (a && ::strcasecmp(a, name) == 0) {
          return refuse("pragma " + std::string(name) +
                        " is not allowed: it would change where every connection keeps its files.");
        }
      }
      return SQLITE_OK;
    default:
      return SQLITE_OK;
  }
}

SqlConnection::Stepping::Stepping(SqlConnection& conn, bool limited) : conn_(conn) {
  conn_.stepping_ = true;
  if (limited) conn_.deadline_ = std::chrono::steady_clock::now() + conn_.guard_.statement_time_limit;
}

SqlConnection::Stepping::~Stepping() {
  conn_.stepping_ = false;
  conn_.deadline_ = std::chrono::steady_clock::time_point::max();
}

int SqlConnection::on_progress(void* self_ptr) {
  auto* self = static_cast<SqlConnection*>(self_ptr);
  if (std::chrono::steady_clock::now() < self->deadline_) return 0;
  if (self->refusal_.empty()) {
    self->refusal_ = "The database stopped a statement that ran for more than " +
                     duration_text(self->guard_.statement_time_limit) + ": no statement of the app takes that long.";
  }
  return 1;
}

std::string SqlConnection::failure_text() {
  note_code();
  return refusal_.empty() ? errmsg(db_) : refusal_;
}

void SqlConnection::note_code() {
  // The first failure's code: a rollback after it would report success.
  if (failure_code_ == 0) failure_code_ = sqlite3_extended_errcode(db_);
}

bool SqlConnection::read_only() const { return sqlite3_db_readonly(db_, "main") == 1; }

void SqlConnection::begin_call() {
  refusal_.clear();
  failure_code_ = 0;
}

Result<std::optional<std::string>> SqlConnection::quick_check() {
  failure_code_ = 0;
  // One problem is enough to know the file is damaged; the check still reads
  // every page, which is what finds damage in the middle of the file.
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db_, "pragma quick_check(1)", -1, &raw, nullptr) != SQLITE_OK) {
    note_code();
    sqlite3_finalize(raw);
    return make_error(errmsg(db_));
  }
  Prepared stmt(raw);
  std::optional<std::string> problem;
  int rc;
  while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
    auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
    std::string line = text ? text : "";
    if (line != "ok" && !problem) problem = line;
  }
  if (rc != SQLITE_DONE) {
    note_code();
    return make_error(errmsg(db_));
  }
  return problem;
}

Result<std::unique_ptr<SqlConnection>> SqlConnection::open(const std::filesystem::path& file, SqlGuard guard,
                                                           int* code) {
  sqlite3* db = nullptr;
  int ignored = 0;
  int& rc = code ? *code : ignored;
  // Only the database's queue touches a connection, so SQLite's own locking
  // of every call is pure cost.
  rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string why = db ? errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return make_error(why);
  }
  std::unique_ptr<SqlConnection> conn(new SqlConnection(db, std::move(guard)));
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  // Foreign keys are off by default in SQLite; the schema relies on them. The
  // default page cache (2 MiB) is smaller than what one board read touches,
  // which then reads the same pages from the file again on every read.
  for (const char* pragma : {"pragma foreign_keys = on", "pragma synchronous = normal", "pragma trusted_schema = off",
                             "pragma cache_size = -16384", "select count(*) from sqlite_master"}) {
    char* err = nullptr;
    rc = sqlite3_exec(db, pragma, nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
      std::string why = err ? err : errmsg(db);
      sqlite3_free(err);
      return make_error(why);
    }
  }
  sqlite3_set_authorizer(db, &SqlConnection::authorize, conn.get());
  sqlite3_progress_handler(db, kProgressSteps, &SqlConnection::on_progress, conn.get());
  return conn;
}

SqlConnection::~SqlConnection() {
  for (auto& [_, statement] : cache_) sqlite3_finalize(statement);
  sqlite3_close_v2(db_);
}

SqlConnection::Lease::~Lease() {
  if (!statement_) return;
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
}

void SqlConnection::release_memory() { sqlite3_db_release_memory(db_); }

void SqlConnection::Finalize::operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }

// Empty statements (";") before the one statement are skipped; anything but
// blanks and comments after it is a second statement, refused before
// anything has run.
Result<SqlConnection::Prepared> SqlConnection::prepare_once(std::string_view query) {
  const char* p = query.data();
  const char* end = query.data() + query.size();
  sqlite3_stmt* raw = nullptr;
  while (p < end) {
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v3(db_, p, static_cast<int>(end - p), SQLITE_PREPARE_PERSISTENT, &raw, &tail);
    if (rc != SQLITE_OK) {
      sqlite3_finalize(raw);
      note_code();
      return make_error(refusal_.empty() ? errmsg(db_) : refusal_);
    }
    if (raw) {
      p = tail ? tail : end;
      break;
    }
    // No statement here: only blanks or comments up to tail.
    if (!tail || tail <= p) {
      p = end;
      break;
    }
    p = tail;
  }
  Prepared stmt(raw);
  if (!stmt) return make_error("The SQL text holds no statement: send exactly one statement.");
  if (!only_blank_or_comments(std::string_view(p, static_cast<std::size_t>(end - p)))) {
    return make_error("The SQL text holds more than one statement: send one statement per call.");
  }
  return stmt;
}

Result<SqlConnection::Lease> SqlConnection::prepare_cached(std::string_view query) {
  if (auto it = cached_.find(query); it != cached_.end()) {
    cache_.splice(cache_.begin(), cache_, it->second);
    return Lease(it->second->second);
  }
  // The authorizer sees each text when it is prepared, and again whenever
  // SQLite prepares it anew after a change of the schema.
  auto stmt = KESTROVA_TRY(prepare_once(query));
  if (cache_.size() >= kCachedStatements) {
    cached_.erase(cache_.back().first);
    sqlite3_finalize(cache_.back().second);
    cache_.pop_back();
  }
  cache_.emplace_front(std::string(query), stmt.release());
  cached_.emplace(cache_.front().first, cache_.begin());
  return Lease(cache_.front().second);
}

}  // namespace kestrova::plugins::sql
