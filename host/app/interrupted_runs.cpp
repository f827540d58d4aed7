/*
 * Marks sync runs still "running" as failed, in one update through a short-lived SQLite
 * connection. It reports the rows changed, 0 when there is no regular file, and -1 on an SQLite
 * failure.
 */
#include "interrupted_runs.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>

namespace kestrova::app {

std::string iso_time(std::chrono::system_clock::time_point at) {
  // 1798115405123 ms splits into 1798115405 seconds for the calendar and 123 for the fraction.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms % 1000));
  return text;
}

int close_interrupted_sync_runs(const std::filesystem::path& database, std::chrono::system_clock::time_point now,
                                std::chrono::milliseconds busy_wait) {
  // Never creates the file: a first run that stopped early has no store yet.
  struct stat info {};
  if (::stat(database.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    // SQLite may hand out a handle even when opening fails, so it is closed here too.
    sqlite3_close(db);
    return -1;
  }
  sqlite3_busy_timeout(db, static_cast<int>(busy_wait.count()));
  int closed = -1;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(
          db, "update sync_runs set status = 'failed', error = ?1, finished_at = ?2 where status = 'running'", -1,
          &statement, nullptr) == SQLITE_OK) {
    std::string finished = iso_time(now);
    sqlite3_bind_text(statement, 1, kInterruptedRunText, -1, SQLITE_STATIC);
    sqlite3_bind_text(statement, 2, finished.c_str(), -1, SQLITE_TRANSIENT);
    // A writer that outlasts the wait makes the step return busy, so `closed` stays -1.
    if (sqlite3_step(statement) == SQLITE_DONE) closed = sqlite3_changes(db);
  }
  // Finalized before closing, because sqlite3_close refuses a connection with open statements.
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return closed;
}

}  // namespace kestrova::app
