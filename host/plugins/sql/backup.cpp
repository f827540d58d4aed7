// "vacuum into" for the page's backups: where one may be written, and how it
// is written so that no file under a backup's name holds less than a whole copy.
#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "connection.h"
#include "statement_text.h"

namespace kestrova::plugins::sql {

namespace {

constexpr std::string_view kBackupPrefix = "kestrova-sqlite-backup-";
constexpr std::string_view kBackupSuffix = ".sqlite";

std::string errmsg(sqlite3* db) { return sqlite3_errmsg(db); }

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

}  // namespace kestrova::plugins::sql
