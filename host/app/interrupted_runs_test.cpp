/*
 * Runs the closing of interrupted rows against real SQLite files in a temporary folder. One helper
 * creates a store with two running rows and one succeeded, another reads it back as text lines,
 * and the tests compare these around the call.
 */
#include "app/interrupted_runs.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "shell/core/testing/test_support.h"

using namespace kestrova;
using namespace kestrova::app;

namespace {

// An ASSERT in a helper leaves just the helper, so the calling test continues after a failure
// here.
void exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
}

// The table as the page's schema creates it, with one run of each state.
std::filesystem::path store_with_runs(const std::filesystem::path& dir) {
  auto file = dir / "lumbrel.sqlite";
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  // Write-ahead logging is recorded in the file, so later connections use it as well.
  exec(db, "pragma journal_mode = wal");
  exec(db,
       "create table sync_runs (id text primary key, source text not null, status text not null check (status in "
       "('running', 'succeeded', 'failed')), error text, started_at text not null, finished_at text)");
  exec(db,
       "insert into sync_runs values ('a', 'desktop-settings', 'running', null, '2026-01-01T00:00:00.000Z', null), "
       "('b', 'desktop-settings', 'succeeded', null, '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:09.000Z'), "
       "('c', 'desktop-settings', 'running', null, '2026-01-02T00:00:00.000Z', null)");
  sqlite3_close(db);
  return file;
}

// Gives one line per run, ordered by id, with "-" for a null error or finish time, so whole tables
// compare as lists.
std::vector<std::string> rows(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db,
                     "select id || ' ' || status || ' ' || coalesce(error, '-') || ' ' || coalesce(finished_at, '-') "
                     "from sync_runs order by id",
                     -1, &statement, nullptr);
  std::vector<std::string> out;
  while (sqlite3_step(statement) == SQLITE_ROW)
    out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return out;
}

TEST(InterruptedRuns, ClosesOnlyTheRunningRowsAsInterrupted) {
  shell::fake::TempDir dir;
  auto file = store_with_runs(dir.path);
  // This count of milliseconds is 2026-12-24T12:30:05.123Z, the finish time expected below; the
  // fraction shows that milliseconds survive.
  auto now = std::chrono::system_clock::time_point(std::chrono::milliseconds(1798115405123));
  // Rows a and c are running, hence 2; b must keep its own finish time.
  EXPECT_EQ(close_interrupted_sync_runs(file, now, std::chrono::milliseconds(100)), 2);
  std::string closed = std::string(" failed ") + kInterruptedRunText + " 2026-12-24T12:30:05.123Z";
  EXPECT_EQ(rows(file),
            (std::vector<std::string>{"a" + closed, "b succeeded - 2026-01-01T00:00:09.000Z", "c" + closed}));
  // Nothing left to close.
  EXPECT_EQ(close_interrupted_sync_runs(file, now, std::chrono::milliseconds(100)), 0);
}

TEST(InterruptedRuns, GivesUpOnAStoreAWriterHoldsAndCreatesNoMissingOne) {
  shell::fake::TempDir dir;
  auto file = store_with_runs(dir.path);
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &writer), SQLITE_OK);
  // Takes the write lock without changing anything, so the update cannot start and gives up after
  // about 50 ms.
  exec(writer, "begin immediate");
  EXPECT_EQ(close_interrupted_sync_runs(file, std::chrono::system_clock::now(), std::chrono::milliseconds(50)), -1);
  exec(writer, "rollback");
  sqlite3_close(writer);
  // The row must still be running, as an update that gave up leaves no partial change.
  EXPECT_EQ(rows(file)[0].rfind("a running", 0), 0U);

  // A missing store counts as nothing to close, 0, and not as the failure -1.
  EXPECT_EQ(close_interrupted_sync_runs(dir.path / "none.sqlite", std::chrono::system_clock::now(),
                                        std::chrono::milliseconds(50)),
            0);
  EXPECT_FALSE(std::filesystem::exists(dir.path / "none.sqlite"));
}

}  // namespace
