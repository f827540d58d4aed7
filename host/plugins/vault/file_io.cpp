/*
 * Reads whole files and writes new ones through POSIX calls. Both writers go through write_temp,
 * which makes the parent folders, then fills and flushes a randomly named neighbour of the target.
 * They differ in the last step: rename replaces the target, link refuses a name already in use. Fd
 * and TempFile clean up on every early return, so the error paths need no code of their own.
 */
#include "file_io.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include "secure_buffer.h"

namespace kestrova::plugins::vault {

namespace fs = std::filesystem;

namespace {

// The error number is passed in, so building the text cannot disturb it by changing errno.
std::string path_error(std::string_view what, const fs::path& p, int err) {
  std::string text(what);
  text += " ";
  text += p.string();
  text += ": ";
  text += system_error_text(err);
  return text;
}

// Owns one descriptor and closes it at the end of the scope. A negative number from a failed open
// is accepted and left alone. Copying is barred because two owners would close the same number
// twice, and by then it may belong to another file.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }

 private:
  int fd_;
};

Status write_all(int fd, std::span<const unsigned char> bytes, const fs::path& p) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A write may take fewer bytes than offered: if 4 of 10 are taken, the next round offers the 6
    // from offset 4. An empty span succeeds without a call.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(path_error("Could not write", p, errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// A file's name is stored in its folder, so flushing the file alone does not ensure that a new or
// renamed entry survives a power loss.
Status sync_directory(const fs::path& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return make_error(path_error("Could not open the folder", dir, errno));
  if (::fsync(fd.get()) != 0) return make_error(path_error("Could not flush the folder", dir, errno));
  return {};
}

fs::path parent_of(const fs::path& target) {
  fs::path dir = target.parent_path();
  // A bare "name.bin" has an empty parent path, which open() would reject; "." is the same folder.
  return dir.empty() ? fs::path(".") : dir;
}

std::string random_suffix() {
  unsigned char raw[6];
  ensure_sodium();
  randombytes_buf(raw, sizeof raw);
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (unsigned char b : raw) {
    // High half first: the byte 0xa7 becomes "a7", and six bytes give twelve digits.
    s += digits[b >> 4];
    s += digits[b & 0xf];
  }
  return s;
}

// A flushed temporary file beside the target; removed again unless released.
struct TempFile {
  fs::path path;
  bool keep = false;
  ~TempFile() {
    if (!keep && !path.empty()) ::unlink(path.c_str());
  }
};

Status write_temp(const fs::path& target, std::span<const unsigned char> bytes, TempFile& temp) {
  KESTROVA_TRY(create_private_directories(parent_of(target)));
  // The temporary file shares the target's folder because rename and link do not work across file
  // systems. The suffix extends the file name and adds no path level.
  fs::path candidate = target;
  candidate += ".tmp-" + random_suffix();
  // O_EXCL makes the call fail if the name is already taken, even by a symbolic link, so no
  // existing file is written to.
  Fd fd(::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (fd.get() < 0) return make_error(path_error("Could not create", candidate, errno));
  // Set only after the open succeeded; otherwise TempFile would remove a file this call did not
  // create.
  temp.path = candidate;
  KESTROVA_TRY(write_all(fd.get(), bytes, candidate));
  if (::fsync(fd.get()) != 0) return make_error(path_error("Could not flush", candidate, errno));
  // Closed by hand because the destructor ignores the result, and a late write error can surface
  // here. Releasing first prevents a second close.
  if (::close(fd.release()) != 0) return make_error(path_error("Could not close", candidate, errno));
  return {};
}

}  // namespace

std::string system_error_text(int error_number) {
  return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

Result<std::optional<std::vector<unsigned char>>> read_whole_file(const fs::path& file) {
  // Non-blocking, so a FIFO or a device in the file's place cannot hold the
  // worker (and the app's shutdown) in open(); only a regular file is read.
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) {
    // Only this error means "missing". A file that exists but cannot be opened is a failure, so a
    // caller does not mistake it for an absent one.
    if (errno == ENOENT) return std::optional<std::vector<unsigned char>>{};
    return make_error(path_error("Could not open", file, errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return make_error(path_error("Could not read", file, errno));
  // The check is on the open descriptor, so swapping the path afterwards does not change what is
  // read.
  if (!S_ISREG(st.st_mode)) return make_error("Could not read " + file.string() + ": it is not a regular file.");
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  std::vector<unsigned char> out;
  // The size is only a hint for the allocation; the loop reads until read() returns 0, even if the
  // file grows meanwhile.
  out.reserve(static_cast<std::size_t>(st.st_size));
  unsigned char chunk[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(path_error("Could not read", file, errno));
    }
    if (n == 0) break;
    out.insert(out.end(), chunk, chunk + n);
  }
  return std::optional<std::vector<unsigned char>>{std::move(out)};
}

Status create_private_directories(const fs::path& dir) {
  if (dir.empty()) return {};
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return make_error("Could not create the folder " + dir.string() + ": a file of that name is in the way.");
  }
  fs::path parent = dir.parent_path();
  // Parents come first: for "a/b/c" with only "a" present, "b" is made, then "c". A root is its
  // own parent, so the second test ends the recursion there.
  if (!parent.empty() && parent != dir) KESTROVA_TRY(create_private_directories(parent));
  // EEXIST is accepted because another process may create the folder between stat and mkdir.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return make_error(path_error("Could not create the folder", dir, errno));
  }
  return {};
}

Status write_file_atomically(const fs::path& target, std::span<const unsigned char> bytes, const WriteHooks& hooks) {
  TempFile temp;
  KESTROVA_TRY(write_temp(target, bytes, temp));
  // If the hook fails, the return destroys temp, which deletes the temporary file before the
  // target has been touched.
  if (hooks.before_rename) KESTROVA_TRY(hooks.before_rename());
  if (::rename(temp.path.c_str(), target.c_str()) != 0) {
    return make_error(path_error("Could not replace", target, errno));
  }
  temp.keep = true;  // it is the target now
  return sync_directory(parent_of(target));
}

Result<bool> create_file_exclusively(const fs::path& target, std::span<const unsigned char> bytes) {
  TempFile temp;
  KESTROVA_TRY(write_temp(target, bytes, temp));
  // link() never replaces an existing name, so two racing creators agree on one file.
  if (::link(temp.path.c_str(), target.c_str()) != 0) {
    if (errno == EEXIST) return false;
    return make_error(path_error("Could not create", target, errno));
  }
  KESTROVA_TRY(sync_directory(parent_of(target)));
  return true;
}

}  // namespace kestrova::plugins::vault
