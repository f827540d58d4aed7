/*
 * Formats log records, appends them to a size-limited set of files and standard output, and lets a
 * page add records of its own. Host records reach FileLog::write through the log sink that init
 * installs. Page records come in through "log:write", where they are escaped, cut and charged to a
 * per-minute share before they join the same path. FileLog's mutex covers the descriptor, the byte
 * count and rotation. The sink and the page operation hold only weak pointers, so the plugin alone
 * decides how long the log lives.
 */
#include "log_plugin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>

#include "shell/core/args.h"
#include "shell/core/utf8.h"

namespace kestrova::plugins::log {

namespace fs = std::filesystem;

std::string format_record(std::chrono::system_clock::time_point at, LogLevel level, std::string_view target,
                          std::string_view message) {
  auto secs = std::chrono::time_point_cast<std::chrono::seconds>(at);
  // What the whole seconds leave over: 1738314245123 ms gives 1738314245 s and 123 ms.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at - secs).count();
  std::time_t t = std::chrono::system_clock::to_time_t(secs);
  std::tm tm{};
  // UTC, to match the "Z" in the stamp. The reentrant form matters because write formats before it
  // takes its lock, so several threads can be here at once.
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

namespace {

// The code point of the valid UTF-8 sequence of `len` bytes at text[i].
char32_t code_point(std::string_view text, std::size_t i, std::size_t len) {
  auto byte = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(text[i + k])); };
  if (len == 2) return ((byte(0) & 0x1f) << 6) | (byte(1) & 0x3f);
  // For example e2 80 ae gives 0x2000 | 0x000 | 0x2e, which is U+202E.
  if (len == 3) return ((byte(0) & 0x0f) << 12) | ((byte(1) & 0x3f) << 6) | (byte(2) & 0x3f);
  return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3f) << 12) | ((byte(2) & 0x3f) << 6) | (byte(3) & 0x3f);
}

// C1 controls (NEL among them), the line and paragraph separators, and the
// marks, embeddings, overrides and isolates that reorder what a reader sees.
bool escaped_code_point(char32_t cp) {
  // All of these lie below 0x10000, so four hex digits are enough for the escape.
  return (cp >= 0x80 && cp <= 0x9f) || cp == 0x61c || cp == 0x200e || cp == 0x200f || (cp >= 0x2028 && cp <= 0x202e) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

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
    } else if (c >= 0x80) {
      std::size_t len = shell::utf8_sequence_length(text, i);
      // The length is tested first because code_point reads that many bytes without checking them.
      if (len > 1 && escaped_code_point(code_point(text, i, len))) {
        char32_t cp = code_point(text, i, len);
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) out += hex[(cp >> shift) & 0xf];
      } else {
        // A length of 0 counts as one byte, so a broken sequence is copied as it stands and the
        // loop still moves on.
        out.append(text.substr(i, len > 0 ? len : 1));
      }
      // The loop adds one itself, so only the continuation bytes are skipped here.
      if (len > 1) i += len - 1;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string page_record_text(std::string_view text, std::size_t limit) {
  // Escaping comes before the cut, so the limit counts bytes as they land in the log: a line break
  // costs two, U+202E six.
  std::string out = escape_page_text(text);
  if (out.size() <= limit) return out;
  // out[cut] is the first byte to go. If it is a continuation byte, the cut moves back to the
  // start of its character, which then goes whole. The note is added on top of the limit.
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xc0) == 0x80) --cut;
  std::size_t left = out.size() - cut;
  out.resize(cut);
  out += "… (" + std::to_string(left) + " more bytes left out)";
  return out;
}

fs::path rotated_name(const fs::path& current, int n) { return fs::path(current.string() + "." + std::to_string(n)); }

Result<int> open_log_file(const fs::path& path) {
  // O_NOFOLLOW makes a link fail with ELOOP, and O_NONBLOCK makes a FIFO without a reader fail
  // with ENXIO instead of waiting. O_CLOEXEC keeps the descriptor out of programs the host starts.
  constexpr int kFlags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  // Replacing something takes two rounds, one to remove it and one to create the file; the third
  // allows for the name being taken again in between.
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = ::open(path.c_str(), kFlags, 0600);
    // Saved at once, since the calls below may overwrite errno.
    int why = errno;
    struct stat st {};
    // Asks about the opened descriptor, not the path, so the answer holds even if the name has
    // since been given to something else.
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      // Writes to a regular file never wait; the flag was only for the open.
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      return fd;
    }
    if (fd >= 0) {
      ::close(fd);
    } else if (why != ELOOP && why != ENXIO) {
      // A link (ELOOP) or a FIFO nobody reads (ENXIO) is replaced below.
      return make_error("could not open the log file " + path.string() + ": " + std::strerror(why));
    }
    // A folder already there fails the open with EISDIR and has returned above; this catches one
    // that took the name afterwards.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      return make_error("could not open the log file " + path.string() + ": a folder is in the way");
    }
    // ENOENT means the name is already free, which is all the next round needs.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      return make_error("could not replace " + path.string() + ", which is no regular file: " + std::strerror(errno));
    }
  }
  return make_error("could not open the log file " + path.string() + ": it keeps being replaced");
}

Result<std::unique_ptr<FileLog>> FileLog::open(LogSettings settings, Clock clock) {
  if (settings.dir.empty()) return make_error("could not resolve the log directory: no folder was given");
  // rotate works with keep - 1 as a file number, so keep has to be at least 1.
  if (settings.keep < 1) settings.keep = 1;
  std::error_code ec;
  fs::create_directories(settings.dir, ec);
  if (ec) return make_error("could not create the log directory " + settings.dir.string() + ": " + ec.message());
  std::unique_ptr<FileLog> log(new FileLog(std::move(settings), std::move(clock)));
  log->path_ = log->settings_.dir / log->settings_.file_name;
  log->fd_ = KESTROVA_TRY(open_log_file(log->path_));
  struct stat st {};
  // Counts what earlier runs left in the file, so the limit holds across restarts.
  log->size_ = ::fstat(log->fd_, &st) == 0 ? static_cast<std::uintmax_t>(st.st_size) : 0;
  return log;
}

std::unique_ptr<FileLog> FileLog::without_file(LogSettings settings, Clock clock) {
  // With fd_ at -1, write skips both the file and rotation, and path() stays empty.
  return std::unique_ptr<FileLog>(new FileLog(std::move(settings), std::move(clock)));
}

FileLog::~FileLog() {
  if (fd_ >= 0) ::close(fd_);
}

// Runs with mutex_ held by write, as it changes fd_ and size_.
void FileLog::rotate() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  std::error_code ec;
  // Keep `keep` files in all: the current one and keep-1 older ones.
  fs::remove(rotated_name(path_, settings_.keep - 1), ec);
  // Highest number first, so no file lands on one still to be moved. With keep = 5, ".4" is
  // removed, then 3 becomes 4, 2 becomes 3 and 1 becomes 2, which frees ".1" for the current file.
  for (int n = settings_.keep - 2; n >= 1; --n) {
    if (fs::exists(rotated_name(path_, n), ec)) fs::rename(rotated_name(path_, n), rotated_name(path_, n + 1), ec);
  }
  if (settings_.keep > 1) {
    fs::rename(path_, rotated_name(path_, 1), ec);
  } else {
    fs::remove(path_, ec);
  }
  // If this fails, fd_ stays -1 and later records go to standard output alone, when that is on.
  if (auto fd = open_log_file(path_)) fd_ = *fd;
  size_ = 0;
}

void FileLog::write(LogLevel level, std::string_view target, std::string_view message) {
  if (level < settings_.level) return;
  std::string line = format_record(clock_(), level, target, message);
  std::lock_guard lock(mutex_);
  // An empty file is never rotated, so a record longer than the limit is written whole rather than
  // pushing out the history for nothing.
  if (fd_ >= 0 && size_ > 0 && size_ + line.size() > settings_.max_file_size) rotate();
  if (fd_ >= 0) {
    std::size_t done = 0;
    while (done < line.size()) {
      ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
      // A signal came before any byte was written, so the same piece is tried again; other errors
      // give up the rest of the record.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    size_ += line.size();
  }
  // Still under the lock, so both outputs hold the records in the same order.
  if (settings_.to_stdout) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
}

LogPlugin::~LogPlugin() {
  // log_ is set only by init, so a plugin that was never started leaves the sink alone.
  if (log_) shell::set_log_sink({});
}

Status LogPlugin::init(shell::AppHandle& app) {
  auto opened = FileLog::open(settings_, clock_);
  if (opened) {
    log_ = std::move(*opened);
  } else {
    log_ = FileLog::without_file(settings_, clock_);
  }
  std::weak_ptr<FileLog> weak = log_;
  shell::set_log_sink([weak](LogLevel level, std::string_view target, std::string_view message) {
    if (auto log = weak.lock()) log->write(level, target, message);
  });
  // Logged after the sink is in place, so the warning goes through the new log.
  if (!opened) shell::log_warn("the app runs without its file log: " + opened.error());

  // The page's bytes in the current minute.
  struct PageShare {
    std::mutex mutex;
    // Starts at the epoch, so the first record opens a fresh minute.
    std::chrono::system_clock::time_point window{};
    std::uintmax_t used = 0;
    bool warned = false;
  };
  // A mutex can be neither copied nor moved; behind a shared pointer, copies of the operation
  // still draw on one share.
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
          // The second test covers a clock that was set back, which would otherwise stretch the
          // window until the time caught up.
          if (now - share->window >= std::chrono::minutes(1) || now < share->window) {
            share->window = now;
            share->used = 0;
            share->warned = false;
          }
          // A refused record uses nothing, so a shorter one may still fit. At the defaults,
          // exactly eight records of 16 KiB fill a minute.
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
        // Written once per window, straight to the log, so it does not count against the page's
        // share.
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
