#pragma once
// The one logging facade of the host. The log plugin installs the real sink
// (file with rotation plus standard output); until then records at Info and
// above go to standard output, so nothing of an early start is lost.
#include <functional>
#include <string>
#include <string_view>

namespace kestrova::shell {

enum class LogLevel { Trace = 1, Debug = 2, Info = 3, Warn = 4, Error = 5 };

// The target of the host's own records.
inline constexpr std::string_view kHostLogTarget = "lumbrel_desktop";

using LogSink = std::function<void(LogLevel, std::string_view target, std::string_view message)>;

// Replaces the sink; an empty function restores the standard-output default.
void set_log_sink(LogSink sink);

void log(LogLevel level, std::string_view target, std::string_view message);

inline void log_info(std::string_view message) { log(LogLevel::Info, kHostLogTarget, message); }
inline void log_warn(std::string_view message) { log(LogLevel::Warn, kHostLogTarget, message); }
inline void log_error(std::string_view message) { log(LogLevel::Error, kHostLogTarget, message); }

std::string_view log_level_name(LogLevel level);

}  // namespace kestrova::shell
