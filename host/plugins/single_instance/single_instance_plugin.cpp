#include "single_instance_plugin.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "plugins/paths/paths_plugin.h"
#include "shell/core/log.h"

namespace kestrova::plugins::single_instance {

using nlohmann::json;

namespace {

constexpr std::size_t kMaxMessage = 1 << 20;

sockaddr_un abstract_address(const std::string& name, socklen_t& len) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Leading NUL: the abstract namespace.
  std::size_t n = std::min(name.size(), sizeof(addr.sun_path) - 1);
  std::memcpy(addr.sun_path + 1, name.data(), n);
  len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
  return addr;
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

constexpr int kFallbackNames = 8;

// Answers false, having sent nothing, when another user listens on the name:
// the abstract namespace is open to every user, so anyone may bind it first.
Result<bool> hand_over(const std::string& name, const Launch& self) {
  socklen_t len;
  sockaddr_un addr = abstract_address(name, len);
  // The running instance may be between bind and listen: try a few times.
  for (int attempt = 0; attempt < 50; ++attempt) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return make_error(errno_text("could not create the instance socket"));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0) {
      ucred cred{};
      socklen_t cred_len = sizeof cred;
      if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &cred_len) != 0 || cred.uid != ::getuid()) {
        ::close(fd);
        return false;
      }
      std::string message =
          json{{"args", self.args}, {"cwd", self.cwd}}.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
      std::string answer;
      bool ok = write_all(fd, message) && read_line(fd, answer, 5000) && answer == "ok";
      ::close(fd);
      if (!ok) return make_error("the running instance did not confirm the second launch");
      return true;
    }
    int err = errno;
    ::close(fd);
    if (err != ECONNREFUSED && err != EAGAIN) {
      errno = err;
      return make_error(errno_text("could not reach the running instance"));
    }
    ::usleep(20 * 1000);
  }
  return make_error("the running instance does not accept connections");
}

}  // namespace

Result<InstanceGuard::Claim> InstanceGuard::claim(const std::string& primary_name, const Launch& self,
                                                  OnLaunch on_launch) {
  // A name another user holds is skipped for the next one of a fixed row, which
  // every launch of ours walks in the same order and so meets the others on.
  std::string socket_name = primary_name;
  int fallback = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return make_error(errno_text("could not create the instance socket"));
    socklen_t len;
    sockaddr_un addr = abstract_address(socket_name, len);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0) {
      if (::listen(fd, 8) != 0) {
        ::close(fd);
        return make_error(errno_text("could not listen on the instance socket"));
      }
      int pipe_fds[2];
      if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        ::close(fd);
        return make_error(errno_text("could not create the instance wake pipe"));
      }
      return Claim{
          std::unique_ptr<InstanceGuard>(new InstanceGuard(fd, pipe_fds[0], pipe_fds[1], std::move(on_launch)))};
    }
    int err = errno;
    ::close(fd);
    if (err != EADDRINUSE) {
      errno = err;
      return make_error(errno_text("could not bind the instance socket"));
    }
    auto handed = hand_over(socket_name, self);
    if (handed.ok() && !*handed) {
      shell::log_warn("single instance: another user listens on " + socket_name + "; it was told nothing");
      if (++fallback > kFallbackNames) return make_error("every instance socket name is held by another user");
      socket_name = primary_name + ".fallback" + std::to_string(fallback);
      --attempt;  // a held name is no failed attempt
      continue;
    }
    if (handed.ok()) return Claim{nullptr};
    // The other instance may have just ended; try to become the running one.
    shell::log_warn("single instance: " + handed.error());
  }
  return make_error("could not settle which instance runs");
}

InstanceGuard::InstanceGuard(int fd, int wake_read, int wake_write, OnLaunch on_launch)
    : fd_(fd), wake_read_(wake_read), wake_write_(wake_write), on_launch_(std::move(on_launch)) {
  thread_ = std::thread([this] { serve(); });
}

InstanceGuard::~InstanceGuard() {
  char b = 1;
  [[maybe_unused]] auto n = ::write(wake_write_, &b, 1);
  if (thread_.joinable()) thread_.join();
  ::close(fd_);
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
    // Abstract sockets have no file permissions: only our own user may knock.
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

std::string default_socket_name() {
  std::string name = std::string(paths::kIdentifier) + ".instance." + std::to_string(::getuid());
  if (auto dir = paths::app_local_data_dir()) {
    // FNV-1a of the folder: short, stable, and distinct per data root.
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : dir->string()) {
      h ^= c;
      h *= 1099511628211ull;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    name += ".";
    name += hex;
  }
  return name;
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
  auto claimed = InstanceGuard::claim(socket_name_, self, [handle, callback](Launch launch) {
    handle->post_to_main([handle, callback, launch = std::move(launch)]() mutable {
      if (callback) callback(*handle, std::move(launch.args), std::move(launch.cwd));
    });
  });
  if (!claimed) {
    // Without the guard the app still works; two instances may then run.
    shell::log_warn("single instance guard unavailable: " + claimed.error());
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
