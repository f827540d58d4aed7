/*
 * Sorts SQLite result codes into damage and storage trouble, looks at a database's files through
 * the file system instead of through a connection, and builds the sentences shown to the user. The
 * functions share no state: each works from the path or code it is given. Most answer an empty
 * optional both when nothing is wrong and when they cannot tell. Only set_aside and check_writable
 * change the disk, the first by renaming, the second with a short-lived probe file.
 */
#include "damage.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>

#include "shell/core/file_stamp.h"

namespace kestrova::plugins::sql {

namespace fs = std::filesystem;

// An extended code keeps its primary code in the low byte: 267 (SQLITE_CORRUPT_VTAB) & 0xff is 11,
// SQLITE_CORRUPT.
bool is_damage_code(int code) {
  int primary = code & 0xff;
  return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

bool is_storage_code(int code) {
  int primary = code & 0xff;
  return primary == SQLITE_READONLY || primary == SQLITE_FULL || primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN;
}

std::optional<std::string> journal_in_the_way(const fs::path& file) {
  for (const char* suffix : {"-wal", "-shm"}) {
    const fs::path journal = file.string() + suffix;
    struct stat st {};
    // lstat looks at a link itself, so a link to a plain file still counts as in the way; a
    // missing journal does not.
    if (::lstat(journal.c_str(), &st) != 0 || S_ISREG(st.st_mode)) continue;
    const char* what = S_ISFIFO(st.st_mode)  ? "a named pipe (FIFO)"
                       : S_ISLNK(st.st_mode) ? "a symbolic link"
                       : S_ISDIR(st.st_mode) ? "a folder"
                                             : "a special file";
    return "Kestrova cannot open its database: " + journal.string() + " is " + what +
           ", not the database's own journal file. Remove " + journal.string() +
           " (Kestrova makes that file anew itself), then choose Try again.";
  }
  return std::nullopt;
}

std::optional<fs::path> read_only_file(const fs::path& file) {
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const fs::path at = file.string() + suffix;
    // Without O_CREAT a missing file stays missing, and its ENOENT is passed over below.
    // O_NONBLOCK keeps a named pipe from holding up the open.
    int fd = ::open(at.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // Closing a descriptor drops the POSIX locks this process holds on that file, so this must run
    // before a connection has the database open.
    if (fd >= 0) {
      ::close(fd);
      continue;
    }
    if (errno == EACCES || errno == EPERM || errno == EROFS) return at;
  }
  return std::nullopt;
}

std::string storage_failure_text(const fs::path& dir, int code, const std::string& why) {
  if ((code & 0xff) == SQLITE_FULL) {
    return "Kestrova cannot write to its data folder " + dir.string() + " (" + why +
           "): free space on the disk that holds it, then try again.";
  }
  return "Kestrova cannot write to its data folder " + dir.string() + " (" + why +
         "): make that folder and its files writable for your user (and check that its disk is not full or "
         "read-only), then quit Kestrova and start it again.";
}

std::optional<std::string> cut_off_reason(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::array<unsigned char, 100> header{};
  if (!in.read(reinterpret_cast<char*>(header.data()), header.size())) return std::nullopt;
  // Sixteen bytes take in the terminating zero, which is part of the header's magic.
  if (std::memcmp(header.data(), "SQLite format 3", 16) != 0) return std::nullopt;
  auto be32 = [&](std::size_t at) {
    return (std::uint32_t(header[at]) << 24) | (std::uint32_t(header[at + 1]) << 16) |
           (std::uint32_t(header[at + 2]) << 8) | std::uint32_t(header[at + 3]);
  };
  std::uint32_t page_size = (std::uint32_t(header[16]) << 8) | header[17];
  // 65536 does not fit the two-byte field, so the format stores it as 1.
  if (page_size == 1) page_size = 65536;
  // The page count is only valid while the change counter equals its "valid for".
  if (be32(24) != be32(92)) return std::nullopt;
  std::uintmax_t pages = be32(28);
  std::error_code ec;
  std::uintmax_t size = fs::file_size(file, ec);
  // With 10 pages of 4096 bytes, a file of 36864 bytes is short of 40960 and reported; a longer
  // file is not.
  if (ec || pages == 0 || size >= pages * page_size) return std::nullopt;
  return "the file is cut off: it holds " + std::to_string(size) + " of the " + std::to_string(pages * page_size) +
         " bytes of its pages";
}

Result<fs::path> set_aside(const fs::path& file, std::chrono::system_clock::time_point now) {
  const std::string stem = file.stem().string() + "-damaged-" + shell::utc_file_stamp(now);
  fs::path target;
  std::error_code ec;
  for (int n = 1;; ++n) {
    target = file.parent_path() / (stem + (n == 1 ? "" : "-" + std::to_string(n)) + ".sqlite");
    // A rename replaces an existing file, and a stray "-wal" would be taken for the moved
    // database's own, so both names must be free. The second try ends in "-2".
    bool taken = fs::exists(target, ec) || fs::exists(target.string() + "-wal", ec);
    if (!taken) break;
    if (n > 100) return make_error("no free name for " + target.string());
  }
  fs::rename(file, target, ec);
  if (ec) return make_error(ec.message());
  // The journal files belong to the file: kept with it, so its last writes stay readable.
  for (const char* suffix : {"-wal", "-shm"}) {
    fs::path journal = file.string() + suffix;
    if (fs::exists(journal, ec)) fs::rename(journal, target.string() + suffix, ec);
  }
  return target;
}

std::optional<fs::path> newest_backup(const fs::path& dir) {
  std::error_code ec;
  std::optional<fs::path> newest;
  // An unreadable folder gives nothing; an error midway ends the loop with the newest name found
  // so far.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!name.starts_with("kestrova-sqlite-backup-") || !name.ends_with(".sqlite")) continue;
    // The stamp in the name sorts by time.
    if (!newest || name > newest->filename().string()) newest = it->path();
  }
  return newest;
}

Status check_writable(const fs::path& dir) {
  fs::path probe = dir / ".kestrova-write-check";
  // Without O_EXCL, a probe left behind by an earlier run is reused and does not fail the check.
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return make_error(std::strerror(errno));
  ::close(fd);
  ::unlink(probe.c_str());
  return {};
}

std::string unwritable_folder_text(const fs::path& dir, const std::string& why) {
  return "Kestrova cannot write to its data folder " + dir.string() + " (" + why +
         "): make that folder writable for your user (and check that its disk is not full or read-only), then "
         "choose Try again.";
}

}  // namespace kestrova::plugins::sql
