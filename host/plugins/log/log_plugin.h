#pragma once
// The log: records at Info and above go to "kestrova.log" in the "logs" folder
// of the local data directory and to standard output. A file never grows past
// its size limit: the record that would cross it starts a new file, and the
// oldest of the kept files is dropped.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "shell/core/log.h"
#include "shell/core/plugin.h"

namespace kestrova::plugins::log {

using shell::LogLevel;

struct LogSettings {
  LogLevel level = LogLevel::Info;
  std::filesystem::path dir;  // the app passes "logs" of the local data directory
  std::string file_name = "kestrova.log";
  std::uintmax_t max_file_size = 1024 * 1024;  // bytes per file
  int keep = 5;                                // files in all, the current one included
  bool to_stdout = true;
  // The page's records: each cut at this many bytes, and no more than this
  // many bytes a minute, so a page can neither grow the log at will nor
  // rotate its history away.
  std::size_t page_record_limit = 16 * 1024;
  std::uintmax_t page_bytes_per_minute = 128 * 1024;
};

// "2025-01-31T09:04:05.123Z [lumbrel_desktop][INFO] message\n"
std::string format_record(std::chrono::system_clock::time_point at, LogLevel level, std::string_view target,
                          std::string_view message);

// A page's text on one line and read as written: line breaks and other
// control characters (C0, DEL and C1, NEL among them), U+2028, U+2029 and the
// bidirectional marks, embeddings, overrides and isolates written as escapes
// such as "\n", "\x1b" and "\u202e".
std::string escape_page_text(std::string_view text);

// The page's text as its record holds it: escaped, and cut at `limit` bytes
// (never inside a UTF-8 sequence) with a note of how much was left out.
std::string page_record_text(std::string_view text, std::size_t limit);

// "kestrova.log" -> "kestrova.log.1" ... the n-th older file.
std::filesystem::path rotated_name(const std::filesystem::path& current, int n);

// Opens the log file for appending, never through a link and never waiting
// on a FIFO: anything but a regular file at the name is removed and a new
// file (0600) takes its place. The descriptor, or why there is none.
Result<int> open_log_file(const std::filesystem::path& path);

class FileLog {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  static Result<std::unique_ptr<FileLog>> open(LogSettings settings, Clock clock = std::chrono::system_clock::now);
  // Standard output only: the app starts without its file log rather than not at all.
  static std::unique_ptr<FileLog> without_file(LogSettings settings, Clock clock = std::chrono::system_clock::now);
  ~FileLog();

  void write(LogLevel level, std::string_view target, std::string_view message);
  const std::filesystem::path& path() const { return path_; }

 private:
  FileLog(LogSettings s, Clock c) : settings_(std::move(s)), clock_(std::move(c)) {}
  void rotate();

  LogSettings settings_;
  Clock clock_;
  std::filesystem::path path_;
  std::mutex mutex_;
  int fd_ = -1;
  std::uintmax_t size_ = 0;
};

// Installs the file log as the host's log sink and adds the page's "log:write".
class LogPlugin : public shell::Plugin {
 public:
  explicit LogPlugin(LogSettings settings = {}, FileLog::Clock clock = std::chrono::system_clock::now)
      : settings_(std::move(settings)), clock_(std::move(clock)) {}
  ~LogPlugin() override;
  std::string name() const override { return "log"; }
  Status init(shell::AppHandle& app) override;

 private:
  LogSettings settings_;
  FileLog::Clock clock_;
  std::shared_ptr<FileLog> log_;
};

}  // namespace kestrova::plugins::log
