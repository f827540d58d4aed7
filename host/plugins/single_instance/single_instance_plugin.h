#pragma once
// One running instance per user and data folder. The running instance holds a
// lock beside a unix socket in the user's runtime folder (0700, the user's
// own, so no other user can take the name) and listens on it; a second launch
// connects, hands over its arguments and working directory, and ends with
// status 0 before any window exists. No session bus is needed, and a crash
// leaves nothing that stops the next launch.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shell/core/plugin.h"

namespace kestrova::plugins::single_instance {

struct Launch {
  std::vector<std::string> args;
  std::string cwd;
};

class InstanceGuard {
 public:
  using OnLaunch = std::function<void(Launch)>;  // runs on the guard's own thread

  struct Claim {
    std::unique_ptr<InstanceGuard> guard;  // null: another instance runs and got `self`
  };

  // Becomes the running instance, or hands `self` to the one that runs. The
  // socket's folder must be a folder of this user's alone.
  static Result<Claim> claim(const std::string& socket_path, const Launch& self, OnLaunch on_launch);

  ~InstanceGuard();
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;

 private:
  InstanceGuard(int fd, int wake_read, int wake_write, int lock, std::string path, OnLaunch on_launch);
  void serve();

  int fd_;
  int wake_read_;
  int wake_write_;
  int lock_;
  std::string path_;
  OnLaunch on_launch_;
  std::thread thread_;
};

// Per user and per local data folder, so separate data roots (tests) never
// meet: in $XDG_RUNTIME_DIR when that is a folder of the user's alone, else in
// a private folder "instance" of the local data folder.
std::string default_socket_path();

using SecondInstanceCallback =
    std::function<void(shell::AppHandle& app, std::vector<std::string> args, std::string cwd)>;

// Registered first: on a second launch it asks the shell to exit with status 0
// before the other plugins and the window start.
class SingleInstancePlugin : public shell::Plugin {
 public:
  explicit SingleInstancePlugin(SecondInstanceCallback callback, std::string socket_path = default_socket_path())
      : callback_(std::move(callback)), socket_path_(std::move(socket_path)) {}
  std::string name() const override { return "single-instance"; }
  Status init(shell::AppHandle& app) override;

 private:
  SecondInstanceCallback callback_;
  std::string socket_path_;
  std::unique_ptr<InstanceGuard> guard_;
};

}  // namespace kestrova::plugins::single_instance
