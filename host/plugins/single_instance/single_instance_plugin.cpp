#include "single_instance_plugin.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "plugins/path/path_plugin.h"
#include "shell/core/log.h"

namespace kestrova::plugins::single_instance {

using nlohmann::json;

namespace {

constexpr std::size_t kMaxMessage = 1 << 20;

// False when the path does not fit a socket address.
bool socket_address(const std::string& path, sockaddr_un& addr, socklen_t& len) {
  addr = sockaddr_un{};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof(addr.sun_path)) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return true;
}

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool write_all(int fd, const std::string& data) {
  std::size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads one line ("\n" ends it) within the timeout.
bool read_line(int fd, std::string& out, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  char buf[4096];
  for (;;) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out.append(buf, static_cast<std::size_t>(n));
    if (auto pos = out.find('\n'); pos != std::string::npos) {
      out.resize(pos);
      return true;
    }
    if (out.size() > kMaxMessage) return false;
  }
}

// The folder the socket lies in must be the user's alone: nobody else can then
// bind the name first or knock on it.
Status check_private_folder(const std::filesystem::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return make_error(errno_text(("could not look at " + dir.string()).c_str()));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
    return make_error(dir.string() + " is not a folder of this user's alone");
  }
  return {};
}

enum class Connect { Connected, Refused, TimedOut };

// A blocking connect waits with no limit while the listener's queue is full
// (an instance that is stopped accepts nothing, and the kernel queues only a
// few): the socket tries without blocking until the deadline, then is left
// blocking for the message, its sends bounded by the same wait.
Connect connect_within(int fd, const sockaddr_un& addr, socklen_t len, int timeout_ms) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return Connect::Refused;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  auto left = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  };
  for (;;) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0) break;
    if (errno == EINTR) continue;
    if (errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int r = ::poll(&p, 1, static_cast<int>(std::max<long long>(left(), 0)));
      if (r == 0) return Connect::TimedOut;
      int error = 0;
      socklen_t error_len = sizeof error;
      if (r < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &error_len) != 0 || error != 0) {
        return Connect::Refused;
      }
      break;
    }
    // A full queue: the instance lives but takes nobody in.
    if (errno != EAGAIN) return Connect::Refused;
    if (left() <= 0) return Connect::TimedOut;
    ::usleep(static_cast<useconds_t>(std::min<long long>(left(), 20) * 1000));
  }
  timeval send_limit{timeout_ms / 1000, static_cast<suseconds_t>((timeout_ms % 1000) * 1000)};
  if (::fcntl(fd, F_SETFL, flags) != 0 ||
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit) != 0) {
    return Connect::Refused;
  }
  return Connect::Connected;
}

enum class HandOver { Done, Stranger, NobodyListens, NoAnswer };

struct HandOverResult {
  HandOver outcome;
  std::string why;
};

// The socket path the lock's holder wrote, or nothing while it has not yet.
std::string holders_socket_path(int lock) {
  char buf[sizeof(sockaddr_un{}.sun_path) + 2];
  ssize_t n = ::pread(lock, buf, sizeof buf, 0);
  if (n <= 0) return {};
  std::string text(buf, static_cast<std::size_t>(n));
  auto end = text.find('\n');
  if (end == std::string::npos) return {};
  text.resize(end);
  return text;
}

// Stranger, having sent nothing, when the listener is not this user.
HandOverResult hand_over(int lock, const Launch& self, int answer_timeout_ms) {
  std::string last_error = "the running instance has not told where it listens";
  // The running instance may be between taking the lock and listening.
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (attempt > 0) ::usleep(20 * 1000);
    std::string path = holders_socket_path(lock);
    sockaddr_un addr{};
    socklen_t len = 0;
    if (path.empty() || !socket_address(path, addr, len)) continue;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {HandOver::NobodyListens, errno_text("could not create the instance socket")};
    Connect connected = connect_within(fd, addr, len, answer_timeout_ms);
    if (connected == Connect::TimedOut) {
      ::close(fd);
      return {HandOver::NoAnswer, "the running instance did not take the second launch's connection"};
    }
    if (connected == Connect::Connected) {
      ucred cred{};
      socklen_t cred_len = sizeof cred;
      if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &cred_len) != 0 || cred.uid != ::getuid()) {
        ::close(fd);
        return {HandOver::Stranger, {}};
      }
      std::string message =
          json{{"args", self.args}, {"cwd", self.cwd}}.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
      std::string answer;
      bool ok = write_all(fd, message) && read_line(fd, answer, answer_timeout_ms) && answer == "ok";
      ::close(fd);
      // Connected but unanswered: the instance lives (stopped or stuck), so
      // trying again would only make the user wait longer.
      if (!ok) return {HandOver::NoAnswer, "the running instance did not confirm the second launch"};
      return {HandOver::Done, {}};
    }
    last_error = errno_text("could not reach the running instance");
    ::close(fd);
  }
  return {HandOver::NobodyListens, last_error};
}

}  // namespace

const char* const kUnreachableText =
    "Kestrova is already running on this data folder but did not answer (it may be stopped or busy), so this launch "
    "ends instead of opening a second window. If it stays unresponsive, end the running Kestrova and start it again.";

Result<InstanceGuard::Claim> InstanceGuard::claim(const InstancePaths& paths, const Launch& self, OnLaunch on_launch,
                                                  int answer_timeout_ms) {
  const std::string& socket_path = paths.socket;
  const std::string& lock_path = paths.lock;
  KESTROVA_TRY(check_private_folder(std::filesystem::path(socket_path).parent_path()));
  KESTROVA_TRY(check_private_folder(std::filesystem::path(lock_path).parent_path()));
  sockaddr_un addr{};
  socklen_t len = 0;
  if (!socket_address(socket_path, addr, len)) {
    return make_error("the instance socket path " + socket_path + " is too long");
  }
  // Whoever holds the lock is the running instance; the lock goes with its
  // process, so a crash leaves nothing that stops the next launch.
  std::string why = "the running instance does not accept connections";
  for (int attempt = 0; attempt < 3; ++attempt) {
    int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0) return make_error(errno_text(("could not open " + lock_path).c_str()));
    if (::flock(lock, LOCK_EX | LOCK_NB) == 0) {
      ::unlink(socket_path.c_str());  // left by a crashed instance
      int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 8) != 0) {
        auto error = errno_text("could not listen on the instance socket");
        if (fd >= 0) ::close(fd);
        ::close(lock);
        return make_error(error);
      }
      // Launches of another environment find the socket through the lock.
      std::string where = socket_path + "\n";
      if (::ftruncate(lock, 0) != 0 ||
          ::pwrite(lock, where.data(), where.size(), 0) != static_cast<ssize_t>(where.size())) {
        auto error = errno_text(("could not write " + lock_path).c_str());
        ::close(fd);
        ::close(lock);
        return make_error(error);
      }
      int pipe_fds[2];
      if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        ::close(fd);
        ::close(lock);
        return make_error(errno_text("could not create the instance wake pipe"));
      }
      return Claim{std::unique_ptr<InstanceGuard>(
                       new InstanceGuard(fd, pipe_fds[0], pipe_fds[1], lock, socket_path, std::move(on_launch))),
                   {}};
    }
    int err = errno;
    if (err != EWOULDBLOCK) {
      ::close(lock);
      errno = err;
      return make_error(errno_text("could not lock the instance socket"));
    }
    auto handed = hand_over(lock, self, answer_timeout_ms);
    ::close(lock);
    if (handed.outcome == HandOver::Done) return Claim{nullptr, {}};
    if (handed.outcome == HandOver::Stranger) return make_error("the instance socket is held by another user");
    if (handed.outcome == HandOver::NoAnswer) return Claim{nullptr, handed.why};
    // The other instance may have just ended; try to become the running one.
    shell::log_warn("single instance: " + handed.why);
    why = handed.why;
  }
  // The lock is still held, so an instance runs: never a second one beside it.
  return Claim{nullptr, why};
}

InstanceGuard::InstanceGuard(int fd, int wake_read, int wake_write, int lock, std::string path, OnLaunch on_launch)
    : fd_(fd),
      wake_read_(wake_read),
      wake_write_(wake_write),
      lock_(lock),
      path_(std::move(path)),
      on_launch_(std::move(on_launch)) {
  thread_ = std::thread([this] { serve(); });
}

InstanceGuard::~InstanceGuard() {
  char b = 1;
  [[maybe_unused]] auto n = ::write(wake_write_, &b, 1);
  if (thread_.joinable()) thread_.join();
  ::close(fd_);
  ::unlink(path_.c_str());  // still the lock holder's: nobody else binds it meanwhile
  ::close(lock_);
  ::close(wake_read_);
  ::close(wake_write_);
}

void InstanceGuard::serve() {
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
    int r = ::poll(fds, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || (fds[1].revents & POLLIN)) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // The folder already keeps other users out; the peer's user is checked all the same.
    ucred cred{};
    socklen_t cred_len = sizeof cred;
    if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &cred_len) != 0 || cred.uid != ::getuid()) {
      ::close(client);
      continue;
    }
    std::string line;
    if (read_line(client, line, 2000)) {
      auto doc = json::parse(line, nullptr, false);
      if (doc.is_object() && doc.contains("args") && doc["args"].is_array() && doc.contains("cwd") &&
          doc["cwd"].is_string()) {
        Launch launch;
        for (const auto& a : doc["args"]) {
          if (a.is_string()) launch.args.push_back(a.get<std::string>());
        }
        launch.cwd = doc["cwd"].get<std::string>();
        write_all(client, "ok\n");
        if (on_launch_) on_launch_(std::move(launch));
      }
    }
    ::close(client);
  }
}

InstancePaths instance_paths(const std::filesystem::path& local_data_dir) {
  std::string name = std::string(path::kIdentifier) + ".instance";
  // FNV-1a of the folder: short, stable, and distinct per data root.
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : local_data_dir.string()) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  name += ".";
  name += hex;
  std::filesystem::path own = local_data_dir / "instance";
  std::error_code ec;
  std::filesystem::create_directories(own, ec);
  ::chmod(own.c_str(), 0700);
  std::string socket;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/' && check_private_folder(runtime).ok()) {
    socket = (std::filesystem::path(runtime) / (name + ".sock")).string();
  } else {
    // Without a runtime folder of the user's own: beside the lock.
    socket = (own / "instance.sock").string();
  }
  return {(own / "instance.lock").string(), socket};
}

namespace {
std::vector<std::string> own_arguments() {
  std::vector<std::string> args;
  FILE* f = std::fopen("/proc/self/cmdline", "rb");
  if (!f) return args;
  std::string all;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) all.append(buf, n);
  std::fclose(f);
  std::size_t start = 0;
  while (start < all.size()) {
    auto end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  if (!args.empty()) args.erase(args.begin());  // the program itself
  return args;
}
}  // namespace

Status SingleInstancePlugin::init(shell::AppHandle& app) {
  Launch self;
  self.args = own_arguments();
  std::error_code ec;
  self.cwd = std::filesystem::current_path(ec).string();
  auto* handle = &app;
  auto callback = callback_;
  auto claimed = InstanceGuard::claim(paths_, self, [handle, callback](Launch launch) {
    handle->post_to_main([handle, callback, launch = std::move(launch)]() mutable {
      if (callback) callback(*handle, std::move(launch.args), std::move(launch.cwd));
    });
  });
  if (!claimed) {
    // Without the guard the app still works; two instances may then run.
    shell::log_warn("single instance guard unavailable: " + claimed.error());
    return {};
  }
  if (!claimed->guard && !claimed->unreachable.empty()) {
    shell::log_warn("single instance: " + claimed->unreachable);
    std::fprintf(stderr, "%s\n", kUnreachableText);
    app.request_exit(1);
    return {};
  }
  if (!claimed->guard) {
    shell::log_info("Kestrova is already running; its window was brought forward.");
    app.request_exit(0);
    return {};
  }
  guard_ = std::move(claimed->guard);
  return {};
}

}  // namespace kestrova::plugins::single_instance
