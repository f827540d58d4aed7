/*
 * Passes a record to the installed sink, or writes it to standard output while none is set. The
 * sink sits in a shared slot behind a mutex. Logging copies the shared_ptr under the lock and
 * calls it unlocked, so a sink replaced mid-call lives until that call returns.
 */
#include "log.h"

#include <cstdio>
#include <memory>
#include <mutex>

namespace kestrova::shell {

namespace {
std::mutex& sink_mutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<LogSink>& sink_slot() {
  static std::shared_ptr<LogSink> s;
  return s;
}
}  // namespace

std::string_view log_level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Trace:
      return "TRACE";
    case LogLevel::Debug:
      return "DEBUG";
    case LogLevel::Info:
      return "INFO";
    case LogLevel::Warn:
      return "WARN";
    case LogLevel::Error:
      return "ERROR";
  }
  return "INFO";
}

void set_log_sink(LogSink sink) {
  std::lock_guard lock(sink_mutex());
  sink_slot() = sink ? std::make_shared<LogSink>(std::move(sink)) : nullptr;
}

void log(LogLevel level, std::string_view target, std::string_view message) {
  std::shared_ptr<LogSink> sink;
  {
    std::lock_guard lock(sink_mutex());
    sink = sink_slot();
  }
  if (sink) {
    (*sink)(level, target, message);
    return;
  }
  // Only this fallback filters by level; an installed sink receives Trace and Debug too.
  if (level < LogLevel::Info) return;
  std::string line =
      "[" + std::string(target) + "][" + std::string(log_level_name(level)) + "] " + std::string(message) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace kestrova::shell
