#include "connection.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <stdio.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "json_check.h"
#include "shell/core/json_text.h"
#include "shell/core/utf8.h"

namespace kestrova::plugins::sql {

namespace {

std::string errmsg(sqlite3* db) { return sqlite3_errmsg(db); }

struct StatementDeleter {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// True when only blanks, semicolons and comments remain. SQLite ends an
// unterminated block comment at the end of the input, and so does this.
bool only_blank_or_comments(const char* p, const char* end) {
  while (p < end) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == ';' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      ++p;
    } else if (c == '-' && p + 1 < end && p[1] == '-') {
      while (p < end && *p != '\n') ++p;
    } else if (c == '/' && p + 1 < end && p[1] == '*') {
      p += 2;
      while (p < end && !(*p == '*' && p + 1 < end && p[1] == '/')) ++p;
      p = p < end ? p + 2 : end;
    } else {
      return false;
    }
  }
  return true;
}

// Prepares the one statement of the text. Empty statements (";") before it are
// skipped; anything but blanks and comments after it is a second statement,
// refused before anything has run.
Result<Statement> prepare_single(sqlite3* db, std::string_view query) {
  const char* p = query.data();
  const char* end = query.data() + query.size();
  sqlite3_stmt* raw = nullptr;
  while (p < end) {
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v3(db, p, static_cast<int>(end - p), SQLITE_PREPARE_PERSISTENT, &raw, &tail);
    if (rc != SQLITE_OK) {
      sqlite3_finalize(raw);
      return make_error(errmsg(db));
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
  Statement stmt(raw);
  if (!stmt) return make_error("The SQL text holds no statement: send exactly one statement.");
  if (!only_blank_or_comments(p, end)) {
    return make_error("The SQL text holds more than one statement: send one statement per call.");
  }
  return stmt;
}

// "$k" with k = 1, 2, ... -> k; 0 for every other form.
std::size_t dollar_index(const char* name) {
  if (!name || name[0] != '$' || name[1] == '\0' || name[1] == '0') return 0;
  std::string_view digits(name + 1);
  std::size_t k = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), k);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return 0;
  return k;
}

Status bind_value(sqlite3* db, sqlite3_stmt* stmt, int slot, const json& v) {
  int rc = SQLITE_OK;
  switch (v.type()) {
    case json::value_t::null:
      rc = sqlite3_bind_null(stmt, slot);
      break;
    case json::value_t::boolean:
      rc = sqlite3_bind_int64(stmt, slot, v.get<bool>() ? 1 : 0);
      break;
    case json::value_t::number_integer:
      rc = sqlite3_bind_int64(stmt, slot, v.get<std::int64_t>());
      break;
    case json::value_t::number_unsigned: {
      auto u = v.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        rc = sqlite3_bind_int64(stmt, slot, static_cast<std::int64_t>(u));
      } else {
        rc = sqlite3_bind_double(stmt, slot, static_cast<double>(u));
      }
      break;
    }
    case json::value_t::number_float:
      rc = sqlite3_bind_double(stmt, slot, v.get<double>());
      break;
    case json::value_t::string: {
      // The values outlive the statement's run, and its lease unbinds them.
      const auto& s = v.get_ref<const std::string&>();
      rc = sqlite3_bind_text64(stmt, slot, s.data(), s.size(), SQLITE_STATIC, SQLITE_UTF8);
      break;
    }
    default: {
      // Arrays and objects travel as their JSON text.
      std::string text = v.dump(-1, ' ', false, json::error_handler_t::replace);
      rc = sqlite3_bind_text64(stmt, slot, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      break;
    }
  }
  if (rc != SQLITE_OK) return make_error(errmsg(db));
  return {};
}

// `at(k)` is the value of $(k+1), for k below `size`.
template <typename At>
Status bind_each(sqlite3* db, sqlite3_stmt* stmt, std::size_t size, At at) {
  int count = sqlite3_bind_parameter_count(stmt);
  for (int slot = 1; slot <= count; ++slot) {
    const char* name = sqlite3_bind_parameter_name(stmt, slot);
    std::size_t k = dollar_index(name);
    if (k == 0) {
      std::string shown = name ? name : "?";
      return make_error("The placeholder " + shown + " is not supported: number the values $1, $2, …");
    }
    if (k > size) {
      return make_error("The placeholder $" + std::to_string(k) + " has no value: " + std::to_string(size) +
                        (size == 1 ? " value was given." : " values were given."));
    }
    KESTROVA_TRY(bind_value(db, stmt, slot, at(k - 1)));
  }
  return {};
}

Status bind_all(sqlite3* db, sqlite3_stmt* stmt, const json& values) {
  static const json empty = json::array();
  const json& list = values.is_array() ? values : empty;
  return bind_each(db, stmt, list.size(), [&](std::size_t k) -> const json& { return list[k]; });
}

void append_column(std::string& out, sqlite3_stmt* stmt, int i) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER: {
      char digits[24];
      auto end = std::to_chars(digits, digits + sizeof digits, sqlite3_column_int64(stmt, i)).ptr;
      out.append(digits, end);
      break;
    }
    case SQLITE_FLOAT: {
      double d = sqlite3_column_double(stmt, i);
      // JSON has no infinity (SQLite stores no NaN).
      if (!std::isfinite(d)) {
        out.append("null");
        break;
      }
      char digits[32];
      auto end = std::to_chars(digits, digits + sizeof digits, d).ptr;
      out.append(digits, end);
      break;
    }
    case SQLITE_TEXT: {
      auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      int n = sqlite3_column_bytes(stmt, i);
      shell::append_json_string(out, std::string_view(p ? p : "", p ? static_cast<std::size_t>(n) : 0));
      break;
    }
    case SQLITE_BLOB: {
      // A list of byte values.
      auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, i));
      int n = sqlite3_column_bytes(stmt, i);
      out.push_back('[');
      for (int j = 0; j < n; ++j) {
        if (j > 0) out.push_back(',');
        out.append(std::to_string(static_cast<unsigned>(p[j])));
      }
      out.push_back(']');
      break;
    }
    default:
      out.append("null");
  }
}

// Rough size of a column's value as JSON text, known before the value is
// built, so an answer that would exhaust memory stops early.
// What a column can come to in the answer at most: a text whose every byte is
// a control character grows sixfold when escaped.
std::size_t json_size_bound(sqlite3_stmt* stmt, int i) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_TEXT:
      return static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)) * 6 + 2;
    case SQLITE_BLOB:
      return static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)) * 4 + 2;
    default:
      return 32;
  }
}

std::size_t json_size(sqlite3_stmt* stmt, int i) {
  if (sqlite3_column_type(stmt, i) != SQLITE_TEXT) return json_size_bound(stmt, i);
  auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
  return shell::json_string_size(
      std::string_view(p ? p : "", p ? static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)) : 0));
}

constexpr std::string_view kBackupPrefix = "kestrova-sqlite-backup-";
constexpr std::string_view kBackupSuffix = ".sqlite";

// Past blanks, comments and semicolons.
const char* past_blanks(const char* p, const char* end) {
  while (p < end) {
    if (std::isspace(static_cast<unsigned char>(*p)) || *p == ';') {
      ++p;
    } else if (*p == '-' && p + 1 < end && p[1] == '-') {
      while (p < end && *p != '\n') ++p;
    } else if (*p == '/' && p + 1 < end && p[1] == '*') {
      p += 2;
      while (p < end && !(*p == '*' && p + 1 < end && p[1] == '/')) ++p;
      p = p < end ? p + 2 : end;
    } else {
      break;
    }
  }
  return p;
}

// The first word of a statement's text, lower-cased, past blanks and comments.
std::string first_keyword(const char* sql) {
  const char* p = sql ? sql : "";
  const char* end = p + std::char_traits<char>::length(p);
  p = past_blanks(p, end);
  std::string word;
  while (p < end && std::isalpha(static_cast<unsigned char>(*p))) {
    word.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(*p))));
    ++p;
  }
  return word;
}

bool is_word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }

// Past one quoted token ('text', "name", `name`, [name]) at p, or nullptr
// when p holds none or it is not closed.
const char* past_quoted(const char* p, const char* end) {
  if (p >= end) return nullptr;
  char close = *p == '[' ? ']' : *p;
  if (close != '\'' && close != '"' && close != '`' && close != ']') return nullptr;
  for (++p; p < end; ++p) {
    if (*p != close) continue;
    if (close != ']' && p + 1 < end && p[1] == close) {
      ++p;  // a doubled quote stands for itself
      continue;
    }
    return p + 1;
  }
  return nullptr;
}

enum class VacuumForm { none, plain, computed };

// "vacuum [schema] [into <file>]": plain when the file is a quoted text or a
// bound value ($k), the forms the app writes. Anything else "into" takes is
// an expression the vacuum would evaluate with no time limit.
VacuumForm vacuum_form(const char* sql) {
  const char* p = sql ? sql : "";
  const char* end = p + std::char_traits<char>::length(p);
  auto word_at = [&](const char* at, std::string_view word) {
    if (static_cast<std::size_t>(end - at) < word.size() || ::strncasecmp(at, word.data(), word.size()) != 0) {
      return false;
    }
    return at + word.size() == end || !is_word_char(at[word.size()]);
  };
  p = past_blanks(p, end);
  if (!word_at(p, "vacuum")) return VacuumForm::none;
  p = past_blanks(p + 6, end);
  if (p == end) return VacuumForm::plain;
  if (!word_at(p, "into")) {
    // The schema's name.
    const char* after = past_quoted(p, end);
    if (!after) {
      after = p;
      while (after < end && is_word_char(*after)) ++after;
      if (after == p) return VacuumForm::computed;
    }
    p = past_blanks(after, end);
    if (p == end) return VacuumForm::plain;
    if (!word_at(p, "into")) return VacuumForm::computed;
  }
  p = past_blanks(p + 4, end);
  const char* after = nullptr;
  if (p < end && *p == '\'') {
    after = past_quoted(p, end);
  } else if (p + 1 < end && *p == '$' && std::isdigit(static_cast<unsigned char>(p[1]))) {
    after = p + 1;
    while (after < end && std::isdigit(static_cast<unsigned char>(*after))) ++after;
    if (after < end && is_word_char(*after)) after = nullptr;
  }
  if (!after) return VacuumForm::computed;
  return past_blanks(after, end) == end ? VacuumForm::plain : VacuumForm::computed;
}

// "10 s", or "250 ms" for a limit below a whole second.
std::string duration_text(std::chrono::milliseconds limit) {
  auto ms = limit.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// VM steps between two looks at the clock: a look costs far less than them.
constexpr int kProgressSteps = 1000;

constexpr const char* kTransactionRefused =
    "Transaction statements (begin, commit, end, rollback, savepoint, release) are not allowed: each call is kept on "
    "its own, and statements that belong together go in one sql:batch.";

bool controls_transactions(sqlite3_stmt* stmt) {
  static const char* const words[] = {"begin", "commit", "end", "rollback", "savepoint", "release"};
  std::string word = first_keyword(sqlite3_sql(stmt));
  for (const char* w : words) {
    if (word == w) return true;
  }
  return false;
}

Status exec_plain(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string why = err ? err : errmsg(db);
    sqlite3_free(err);
    return make_error(why);
  }
  return {};
}

}  // namespace

bool SqlConnection::backup_target_allowed(std::string_view target) const {
  namespace fs = std::filesystem;
  if (!guard_.backup_dir || target.empty() || target.front() != '/') return false;
  fs::path path{std::string(target)};
  // Read as written: "<folder>/<link>/.." names the folder only on paper, the
  // system resolves the link first and lands elsewhere.
  for (const auto& part : path.relative_path()) {
    if (part == "." || part == "..") return false;
  }
  std::string name = path.filename().string();
  if (name.size() <= kBackupPrefix.size() + kBackupSuffix.size() || name.rfind(kBackupPrefix, 0) != 0 ||
      name.compare(name.size() - kBackupSuffix.size(), kBackupSuffix.size(), kBackupSuffix) != 0) {
    return false;
  }
  auto dir = guard_.backup_dir->lexically_normal();
  if (!dir.has_filename()) dir = dir.parent_path();
  if (path.parent_path() != dir) return false;
  // The folder as the system resolves it, and no link in the file's place:
  // SQLite would write through one to wherever it points.
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(path, ec))) return false;
  auto real_parent = fs::canonical(path.parent_path(), ec);
  if (ec) return false;
  auto real_dir = fs::canonical(dir, ec);
  return !ec && real_parent == real_dir;
}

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
  Statement stmt(raw);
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

Result<SqlConnection::Lease> SqlConnection::prepare_cached(std::string_view query) {
  if (auto it = cached_.find(query); it != cached_.end()) {
    cache_.splice(cache_.begin(), cache_, it->second);
    return Lease(it->second->second);
  }
  // The authorizer sees each text when it is prepared, and again whenever
  // SQLite prepares it anew after a change of the schema.
  auto stmt = prepare_single(db_, query);
  if (!stmt) {
    note_code();
    return make_error(refusal_.empty() ? stmt.error() : refusal_);
  }
  if (cache_.size() >= kCachedStatements) {
    cached_.erase(cache_.back().first);
    sqlite3_finalize(cache_.back().second);
    cache_.pop_back();
  }
  cache_.emplace_front(std::string(query), stmt->release());
  cached_.emplace(cache_.front().first, cache_.begin());
  return Lease(cache_.front().second);
}

namespace {

// The one answer of a select of one value on `db`, as text; "" when none.
Result<std::string> single_text(sqlite3* db, const char* query) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, query, -1, &stmt, nullptr) != SQLITE_OK) return make_error(errmsg(db));
  std::string text;
  int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) {
    const auto* p = sqlite3_column_text(stmt, 0);
    text = p ? reinterpret_cast<const char*>(p) : "";
    rc = sqlite3_step(stmt);
  }
  sqlite3_finalize(stmt);
  // More than one row of integrity_check lists damage.
  if (rc == SQLITE_ROW) return std::string("more than one row");
  if (rc != SQLITE_DONE) return make_error(errmsg(db));
  return text;
}

Result<void> sync_path(const std::filesystem::path& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return make_error(std::strerror(errno));
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  if (rc != 0) return make_error(std::strerror(err));
  return {};
}

// Moves `from` to `to` unless something is at `to` already.
Result<void> rename_new(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno == EEXIST) return make_error("output file already exists");
  if (errno != EINVAL && errno != ENOSYS) return make_error(std::strerror(errno));
  // A file system without the no-replace rename.
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::symlink_status(to, ec))) return make_error("output file already exists");
  std::filesystem::rename(from, to, ec);
  if (ec) return make_error(ec.message());
  return {};
}

}  // namespace

bool SqlConnection::is_backup(sqlite3_stmt* statement, const json& values) const {
  return vacuum_form(sqlite3_sql(statement)) == VacuumForm::plain && sqlite3_bind_parameter_count(statement) == 1 &&
         values.is_array() && !values.empty() && values[0].is_string() &&
         backup_target_allowed(values[0].get<std::string>());
}

// "vacuum into" writes straight into its target, so a full disk or a stopped
// app would leave a file under the backup's name that holds part of a
// database, or nothing (which opens as an empty one). The copy is written
// under a hidden name beside it, checked, and only then given its name.
Result<json> SqlConnection::write_backup(sqlite3_stmt* statement, const std::filesystem::path& target) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::exists(fs::symlink_status(target, ec))) return make_error("output file already exists");
  const fs::path partial = target.parent_path() / ("." + target.filename().string() + ".partial");
  // Only this app writes these names: a leftover is a copy (or its journal) a stopped run did not finish.
  for (const auto& entry : fs::directory_iterator(target.parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("." + std::string(kBackupPrefix), 0) == 0 &&
        (name.ends_with(".sqlite.partial") || name.ends_with(".sqlite.partial-journal"))) {
      std::error_code ignored;
      fs::remove(entry.path(), ignored);
    }
  }
  fs::remove(partial, ec);
  auto fail = [&partial](std::string why) -> Result<json> {
    std::error_code ignored;
    fs::remove(partial, ignored);
    fs::remove(partial.string() + "-journal", ignored);
    return make_error(std::move(why));
  };

  partial_target_ = partial.string();
  auto copied = run_prepared(statement, json::array({partial.string()}), nullptr);
  partial_target_.clear();
  if (!copied) return fail(copied.error());

  auto tables = single_text(db_, "select count(*) from sqlite_master");
  if (!tables) return fail(tables.error());
  sqlite3* copy = nullptr;
  int rc = sqlite3_open_v2(partial.c_str(), &copy, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string why = copy ? errmsg(copy) : sqlite3_errstr(rc);
    sqlite3_close_v2(copy);
    return fail("the copy does not open: " + why);
  }
  auto checked = single_text(copy, "pragma integrity_check");
  auto copied_tables = single_text(copy, "select count(*) from sqlite_master");
  sqlite3_close_v2(copy);
  if (!checked) return fail("the copy does not check out: " + checked.error());
  if (*checked != "ok") return fail("the copy does not check out: " + *checked);
  if (!copied_tables) return fail("the copy does not check out: " + copied_tables.error());
  if (*copied_tables != *tables) return fail("the copy is not whole");

  if (auto synced = sync_path(partial, O_RDONLY); !synced) return fail(synced.error());
  if (auto renamed = rename_new(partial, target); !renamed) return fail(renamed.error());
  // The new name lasts a power cut too; the copy is whole either way.
  (void)sync_path(target.parent_path(), O_RDONLY | O_DIRECTORY);
  return json{{"rowsAffected", 0}, {"lastInsertId", static_cast<std::int64_t>(sqlite3_last_insert_rowid(db_))}};
}

Result<json> SqlConnection::execute(std::string_view query, const json& values) {
  refusal_.clear();
  failure_code_ = 0;
  auto stmt = KESTROVA_TRY(prepare_cached(query));
  // A transaction the page left open would take in the app's own writes and
  // lose them with it.
  if (controls_transactions(stmt.get())) return make_error(kTransactionRefused);
  if (is_backup(stmt.get(), values)) return write_backup(stmt.get(), values[0].get<std::string>());
  auto counts = KESTROVA_TRY(run_prepared(stmt.get(), values, nullptr));
  return json{{"rowsAffected", counts.rows_affected}, {"lastInsertId", counts.last_insert_id}};
}

Result<SqlConnection::Counts> SqlConnection::run_prepared(sqlite3_stmt* statement, const json& values,
                                                          std::int64_t* rows_seen) {
  KESTROVA_TRY(bind_all(db_, statement, values));
  return step_bound(statement, rows_seen);
}

Result<SqlConnection::Counts> SqlConnection::step_bound(sqlite3_stmt* statement, std::int64_t* rows_seen) {
  auto before = sqlite3_total_changes64(db_);
  int rc;
  std::int64_t seen = 0;
  // A vacuum's work ends with the file and is not limited; what it computes is.
  VacuumForm vacuum = vacuum_form(sqlite3_sql(statement));
  if (vacuum == VacuumForm::computed) {
    return make_error("vacuum into takes its file only as a bound value ($1) or a quoted text, nothing it computes.");
  }
  {
    Stepping stepping(*this, vacuum == VacuumForm::none);
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
      ++seen;
    }
  }
  if (rows_seen) *rows_seen = seen;
  if (rc != SQLITE_DONE) return make_error(failure_text());
  // sqlite3_changes keeps the count of the last insert, update or delete, so a
  // statement that changed nothing (DDL, a pragma) would report an old count.
  std::int64_t rows = sqlite3_total_changes64(db_) != before ? sqlite3_changes64(db_) : 0;
  return Counts{rows, static_cast<std::int64_t>(sqlite3_last_insert_rowid(db_))};
}

namespace {

// One statement of a batch as read from the page's lists: its text, its
// values in $k order and its caller's check.
struct BatchStatement {
  const std::string* query = nullptr;
  std::vector<const json*> values;
  const std::string* or_fail = nullptr;
};

// The statements read in order. A statement that cannot be read ends the
// list, with the reason: the ones before it still run first, so the batch
// reports the first failure in order, as running statement by statement would.
struct BatchPlan {
  std::vector<BatchStatement> statements;
  std::string unreadable;
};

Result<BatchStatement> read_batch_statement(const json& entry, const json& queries, const json& table) {
  BatchStatement out;
  if (table.is_array() && entry.is_array()) {
    // [query index, value index…]: each value is one of the batch's table.
    bool readable = !entry.empty() && queries.is_array();
    for (std::size_t k = 0; readable && k < entry.size(); ++k) {
      const json& at = entry[k];
      auto limit = k == 0 ? queries.size() : table.size();
      readable = at.is_number_integer() && at.get<std::int64_t>() >= 0 &&
                 static_cast<std::uint64_t>(at.get<std::int64_t>()) < limit;
      if (readable && k > 0) out.values.push_back(&table[at.get<std::size_t>()]);
    }
    if (readable) {
      const json& text = queries[entry[0].get<std::size_t>()];
      if (text.is_string()) out.query = &text.get_ref<const std::string&>();
    }
    if (!out.query) return make_error("expected [query index, value index…] naming the batch's queries and values.");
    return out;
  }
  const json* values = nullptr;
  const json* or_fail = nullptr;
  if (entry.is_object()) {
    auto q = entry.find("query");
    if (q != entry.end() && q->is_string()) out.query = &q->get_ref<const std::string&>();
    if (q != entry.end() && q->is_number_integer() && queries.is_array()) {
      auto at = q->get<std::int64_t>();
      if (at >= 0 && static_cast<std::size_t>(at) < queries.size() && queries[at].is_string()) {
        out.query = &queries[at].get_ref<const std::string&>();
      }
    }
    auto v = entry.find("values");
    if (v != entry.end() && !v->is_null()) values = &*v;
    auto o = entry.find("orFail");
    if (o != entry.end() && !o->is_null()) or_fail = &*o;
  }
  if (!out.query) {
    return make_error("expected {query, values} with the query as a text or the index of one of the batch's queries.");
  }
  if (values && !values->is_array()) return make_error("the values must be a list.");
  if (or_fail && !or_fail->is_string()) return make_error("orFail must be a text.");
  if (values) {
    for (const auto& value : *values) out.values.push_back(&value);
  }
  if (or_fail) out.or_fail = &or_fail->get_ref<const std::string&>();
  return out;
}

BatchPlan plan_batch(const json& statements, const json& queries, const json& table) {
  BatchPlan plan;
  plan.statements.reserve(statements.size());
  for (const auto& entry : statements) {
    auto statement = read_batch_statement(entry, queries, table);
    if (!statement) {
      plan.unreadable = statement.error();
      break;
    }
    plan.statements.push_back(std::move(*statement));
  }
  return plan;
}

// The answer, written straight as text as the rows of a select are: with a
// table of values two numbers per statement (rows affected, last insert id),
// else one {rowsAffected, lastInsertId} each.
void append_counts(std::string& out, bool flat, std::int64_t rows_affected, std::int64_t last_insert_id) {
  if (out.size() > 1) out += ',';
  if (flat) {
    out += std::to_string(rows_affected);
    out += ',';
    out += std::to_string(last_insert_id);
    return;
  }
  out += "{\"rowsAffected\":";
  out += std::to_string(rows_affected);
  out += ",\"lastInsertId\":";
  out += std::to_string(last_insert_id);
  out += '}';
}

}  // namespace

Result<SqlConnection::Counts> SqlConnection::run_batch_statement(const std::string& query,
                                                                 const std::vector<const json*>& values,
                                                                 const std::string* or_fail) {
  // Every statement of a batch meets the same authorizer as a single one.
  refusal_.clear();
  std::int64_t rows = 0;
  Result<Counts> counts = [&]() -> Result<Counts> {
    // The lease ends (the statement reset) before a failure rolls back.
    auto stmt = KESTROVA_TRY(prepare_cached(query));
    if (controls_transactions(stmt.get())) {
      return make_error("a batch runs in a transaction of its own and cannot hold transaction statements.");
    }
    KESTROVA_TRY(bind_each(db_, stmt.get(), values.size(), [&](std::size_t k) -> const json& { return *values[k]; }));
    return step_bound(stmt.get(), &rows);
  }();
  // A check of the caller's: the statement had to find something.
  if (counts && or_fail && rows == 0) return make_error(shell::to_valid_utf8(*or_fail));
  return counts;
}

Result<shell::JsonText> SqlConnection::execute_batch(const json& statements, const json& queries, const json& table) {
  if (!statements.is_array()) return make_error("The batch must be a list of statements.");
  if (!queries.is_null() && !queries.is_array()) return make_error("The batch's queries must be a list of texts.");
  if (!table.is_null() && !table.is_array()) return make_error("The batch's values must be a list.");
  BatchPlan plan = plan_batch(statements, queries, table);
  failure_code_ = 0;

  // Inside a transaction the page opened itself, a savepoint keeps the batch
  // whole without ending that transaction.
  const bool own_transaction = sqlite3_get_autocommit(db_) != 0;
  if (Status begun = exec_plain(db_, own_transaction ? "begin immediate" : "savepoint kestrova_batch"); !begun) {
    note_code();
    return begun.take_error();
  }
  auto undo = [&] {
    if (own_transaction) {
      (void)exec_plain(db_, "rollback");
    } else {
      (void)exec_plain(db_, "rollback to kestrova_batch");
      (void)exec_plain(db_, "release kestrova_batch");
    }
  };
  auto fail = [&](std::size_t i, const std::string& why) -> Result<shell::JsonText> {
    undo();
    return make_error("Statement " + std::to_string(i) + " of the batch failed, so none of the batch was kept: " + why);
  };
  const bool flat = table.is_array();
  std::string results = "[";
  results.reserve(statements.size() * (flat ? 6 : 40) + 2);
  for (std::size_t i = 0; i < plan.statements.size(); ++i) {
    const auto& statement = plan.statements[i];
    auto counts = run_batch_statement(*statement.query, statement.values, statement.or_fail);
    if (!counts) return fail(i, counts.error());
    append_counts(results, flat, counts->rows_affected, counts->last_insert_id);
  }
  if (!plan.unreadable.empty()) return fail(plan.statements.size(), plan.unreadable);
  results += ']';
  Status done = exec_plain(db_, own_transaction ? "commit" : "release kestrova_batch");
  if (!done) {
    note_code();
    undo();
    return make_error("The batch could not be committed, so none of it was kept: " + done.error());
  }
  return shell::JsonText{std::move(results)};
}

Result<shell::JsonText> SqlConnection::select(std::string_view query, const json& values) {
  refusal_.clear();
  failure_code_ = 0;
  // Not kept: a kept "select *" would name the columns it had before the
  // table changed, and one select's rows cost far more than its prepare.
  auto stmt = prepare_single(db_, query);
  if (!stmt) {
    note_code();
    return make_error(refusal_.empty() ? stmt.error() : refusal_);
  }
  sqlite3_stmt* s = stmt->get();
  if (controls_transactions(s)) return make_error(kTransactionRefused);
  KESTROVA_TRY(bind_all(db_, s, values));
  int columns = sqlite3_column_count(s);
  // Each column's key, written once: `"name":` with the comma before all but the first.
  std::vector<std::string> keys;
  keys.reserve(columns);
  for (int i = 0; i < columns; ++i) {
    const char* n = sqlite3_column_name(s, i);
    std::string key = i == 0 ? "{" : ",";
    shell::append_json_string(key, n ? n : "");
    key.push_back(':');
    keys.push_back(std::move(key));
  }
  // Written straight as text: a tree of values costs more to build, dump and
  // free than the statement takes to run.
  std::string out = "[";
  bool first = true;
  int rc;
  Stepping stepping(*this);
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    // The answer as it will be written, escapes included; texts are counted
    // one by one only when the quick bound comes near the limit.
    std::size_t row = 3;
    for (int i = 0; i < columns; ++i) row += keys[i].size() + json_size_bound(s, i);
    if (out.size() + row > guard_.max_answer_bytes) {
      row = 3;
      for (int i = 0; i < columns; ++i) row += keys[i].size() + json_size(s, i);
    }
    if (out.size() + row > guard_.max_answer_bytes) {
      explicit_bzero(out.data(), out.size());
      return make_error("The rows of this query come to more than " + std::to_string(guard_.max_answer_bytes >> 20) +
                        " MiB: select fewer rows or columns.");
    }
    if (!first) out.push_back(',');
    first = false;
    if (columns == 0) out.push_back('{');
    for (int i = 0; i < columns; ++i) {
      out.append(keys[i]);
      append_column(out, s, i);
    }
    out.push_back('}');
  }
  if (rc != SQLITE_DONE) {
    explicit_bzero(out.data(), out.size());
    return make_error(failure_text());
  }
  out.push_back(']');
  return shell::JsonText{std::move(out)};
}

Result<shell::JsonText> SqlConnection::select_json(std::string_view query, const json& values) {
  refusal_.clear();
  failure_code_ = 0;
  auto stmt = prepare_single(db_, query);
  if (!stmt) {
    note_code();
    return make_error(refusal_.empty() ? stmt.error() : refusal_);
  }
  sqlite3_stmt* s = stmt->get();
  if (controls_transactions(s)) return make_error(kTransactionRefused);
  KESTROVA_TRY(bind_all(db_, s, values));
  if (sqlite3_column_count(s) != 1) return make_error("A JSON select must answer exactly one column.");
  std::string out = "[";
  // A board read answers about half a megabyte: grown from there, not from nothing.
  out.reserve(std::min<std::size_t>(guard_.max_answer_bytes, 1 << 19));
  int rc;
  Stepping stepping(*this);
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    if (out.size() > 1) out.push_back(',');
    int type = sqlite3_column_type(s, 0);
    if (type == SQLITE_NULL) {
      out.append("null");
      continue;
    }
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    auto n = static_cast<std::size_t>(sqlite3_column_bytes(s, 0));
    std::string_view text(p ? p : "", p ? n : 0);
    // The page's parser refuses a NUL and a byte-order mark outright.
    if (auto flaw = shell::json_text_flaw(text); type == SQLITE_TEXT && flaw != shell::JsonTextFlaw::none) {
      explicit_bzero(out.data(), out.size());
      return make_error("A value of this JSON select " + std::string(shell::json_text_flaw_text(flaw)) + ".");
    }
    // Each value is checked, though the app's selects write them with SQLite's
    // json functions: a value that is not JSON would break the whole answer's
    // parse, or splice values into it. One pass, syntax and UTF-8 together.
    if (type != SQLITE_TEXT || !is_json_text(text)) {
      explicit_bzero(out.data(), out.size());
      return make_error("A value of this JSON select is not JSON text.");
    }
    if (out.size() + text.size() + 2 > guard_.max_answer_bytes) {
      explicit_bzero(out.data(), out.size());
      return make_error("The rows of this query come to more than " + std::to_string(guard_.max_answer_bytes >> 20) +
                        " MiB: select fewer rows or columns.");
    }
    out.append(text);
  }
  if (rc != SQLITE_DONE) {
    explicit_bzero(out.data(), out.size());
    return make_error(failure_text());
  }
  out.push_back(']');
  return shell::JsonText{std::move(out)};
}

}  // namespace kestrova::plugins::sql
