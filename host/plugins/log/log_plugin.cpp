#include "log_plugin.h"

#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>

#include "plugins/paths/paths_plugin.h"
#include "shell/core/args.h"

namespace kestrova::plugins::log {

namespace fs = std::filesystem;

std::string format_record(std::chrono::system_clock::time_point at, LogLevel level, std::string_view target,
                          std::string_view message) {
  auto secs = std::chrono::time_point_cast<std::chrono::seconds>(at);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at - secs).count();
  std::time_t t = std::chrono::system_clock::to_time_t(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  std::string line = stamp;
  line += " [";
  line += target;
  line += "][";
  line += shell::log_level_name(level);
  line += "] ";
  line += message;
  line += '\n';
  return line;
}

std::string escape_page_text(std::string_view text) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 0xf];
    } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
      out += "\\u0085";  // NEL
      ++i;
    } else if (c == 0xe2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xa8 || static_cast<unsigned char>(text[i + 2]) == 0xa9)) {
      out += static_cast<unsigned char>(text[i + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string page_record_text(std::string_view text, std::size_t limit) {
  std::string out = escape_page_text(text);
  if (out.size() <= limit) return out;
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xc0) == 0x80) --cut;
  std::size_t left = out.size() - cut;
  out.resize(cut);
  out += "… (" + std::to_string(left) + " more bytes left out)";
  return out;
}

fs::path rotated_name(const fs::path& current, int n) { return fs::path(current.string() + "." + std::to_string(n)); }

Result<std::unique_ptr<FileLog>> FileLog::open(LogSettings settings, Clock clock) {
  if (settings.dir.empty()) {
    auto dir = paths::resolve(paths::BaseDirectory::AppLog);
    if (!dir) return make_error("could not resolve the log directory: " + dir.error());
    settings.dir = *dir;
  }
  if (settings.keep < 1) settings.keep = 1;
  std::error_code ec;
  fs::create_directories(settings.dir, ec);
  if (ec) return make_error("could not create the log directory " + settings.dir.string() + ": " + ec.message());
  std::unique_ptr<FileLog> log(new FileLog(std::move(settings), std::move(clock)));
  log->path_ = log->settings_.dir / log->settings_.file_name;
  log->file_.open(log->path_, std::ios::app | std::ios::binary);
  if (!log->file_) return make_error("could not open the log file " + log->path_.string());
  log->size_ = fs::file_size(log->path_, ec);
  if (ec) log->size_ = 0;
  return log;
}

void FileLog::rotate() {
  file_.close();
  std::error_code ec;
  // Keep `keep` files in all: the current one and keep-1 older ones.
  fs::remove(rotated_name(path_, settings_.keep - 1), ec);
  for (int n = settings_.keep - 2; n >= 1; --n) {
    if (fs::exists(rotated_name(path_, n), ec)) fs::rename(rotated_name(path_, n), rotated_name(path_, n + 1), ec);
  }
  if (settings_.keep > 1) {
    fs::rename(path_, rotated_name(path_, 1), ec);
  } else {
    fs::remove(path_, ec);
  }
  file_.open(path_, std::ios::trunc | std::ios::binary);
  size_ = 0;
}

void FileLog::write(LogLevel level, std::string_view target, std::string_view message) {
  if (level < settings_.level) return;
  std::string line = format_record(clock_(), level, target, message);
  std::lock_guard lock(mutex_);
  if (size_ > 0 && size_ + line.size() > settings_.max_file_size) rotate();
  if (file_) {
    file_.write(line.data(), static_cast<std::streamsize>(line.size()));
    file_.flush();
    size_ += line.size();
  }
  if (settings_.to_stdout) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
}

LogPlugin::~LogPlugin() {
  if (log_) shell::set_log_sink({});
}

Status LogPlugin::init(shell::AppHandle& app) {
  auto opened = KESTROVA_TRY(FileLog::open(settings_, clock_));
  log_ = std::move(opened);
  std::weak_ptr<FileLog> weak = log_;
  shell::set_log_sink([weak](LogLevel level, std::string_view target, std::string_view message) {
    if (auto log = weak.lock()) log->write(level, target, message);
  });

  // The page's bytes in the current minute.
  struct PageShare {
    std::mutex mutex;
    std::chrono::system_clock::time_point window{};
    std::uintmax_t used = 0;
    bool warned = false;
  };
  auto share = std::make_shared<PageShare>();
  app.registry().add_operation(
      "log:write", [weak, share, settings = settings_, clock = clock_](const shell::Args& a) -> Result<shell::json> {
        auto level = KESTROVA_TRY(a.required_int("level"));
        if (level < 1 || level > 5) return a.invalid("level", "expected 1 to 5");
        auto message = KESTROVA_TRY(a.required_string("message"));
        auto target = KESTROVA_TRY(a.optional_string("target"));
        auto log = weak.lock();
        if (!log) return shell::json(nullptr);
        // Page text stays on its own record's line, so it can never read as a host record.
        std::string where = page_record_text(target.value_or("webview"), 256);
        std::string text = page_record_text(message, settings.page_record_limit);
        bool warn = false;
        {
          std::lock_guard lock(share->mutex);
          auto now = clock();
          if (now - share->window >= std::chrono::minutes(1) || now < share->window) {
            share->window = now;
            share->used = 0;
            share->warned = false;
          }
          if (share->used + text.size() > settings.page_bytes_per_minute) {
            // Answered as written: the page has no use for the refusal, the log has.
            warn = !share->warned;
            share->warned = true;
          } else {
            share->used += text.size();
            log->write(static_cast<LogLevel>(level), where, text);
            return shell::json(nullptr);
          }
        }
        if (warn) {
          log->write(LogLevel::Warn, "lumbrel_desktop",
                     "the page wrote more than " + std::to_string(settings.page_bytes_per_minute / 1024) +
                         " KiB to the log within a minute; its records are left out until the minute is over");
        }
        return shell::json(nullptr);
      });
  return {};
}

}  // namespace kestrova::plugins::log
