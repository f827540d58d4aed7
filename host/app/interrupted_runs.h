#pragma once
// A sync run lives in the page; when the app stops while one is on its way
// (SIGTERM, the last window closed) its row would stay "running" for ever.
// The host closes such rows as the process ends.
#include <chrono>
#include <filesystem>
#include <string>

namespace kestrova::app {

// The `error` of a run the app stopped; the page writes the same text for
// the runs a killed process left behind.
inline constexpr const char* kInterruptedRunText = "Interrupted: Kestrova stopped before the sync finished.";

// "2026-12-17T12:30:05.123Z", as the page writes its times.
std::string iso_time(std::chrono::system_clock::time_point at);

// Marks every "running" row of sync_runs in `database` as failed and
// interrupted; waits at most `busy_wait` for a writer. The number of rows
// closed, or -1 when the file or table could not be written.
int close_interrupted_sync_runs(const std::filesystem::path& database, std::chrono::system_clock::time_point now,
                                std::chrono::milliseconds busy_wait);

}  // namespace kestrova::app
