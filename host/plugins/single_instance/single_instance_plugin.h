#pragma once
// One running instance per user and data folder. The running instance listens
// on an abstract unix socket (no file to go stale after a crash, no session bus
// needed); a second launch connects, hands over its arguments and working
// directory, and ends with status 0 before any window exists.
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

  // Becomes the running instance, or hands `self` to the one that runs.
  static Result<Claim> claim(const std::string& socket_name, const Launch& self, OnLaunch on_launch);

  ~InstanceGuard();
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;

 private:
  InstanceGuard(int fd, int wake_read, int wake_write, OnLaunch on_launch);
  void serve();

  int fd_;
  int wake_read_;
  int wake_write_;
  OnLaunch on_launch_;
  std::thread thread_;
};

// Per user and per local data folder, so separate data roots (tests) never meet.
std::string default_socket_name();

using SecondInstanceCallback =
    std::function<void(shell::AppHandle& app, std::vector<std::string> args, std::string cwd)>;

// Registered first: on a second launch it asks the shell to exit with status 0
// before the other plugins and the window start.
class SingleInstancePlugin : public shell::Plugin {
 public:
  explicit SingleInstancePlugin(SecondInstanceCallback callback, std::string socket_name = default_socket_name())
      : callback_(std::move(callback)), socket_name_(std::move(socket_name)) {}
  std::string name() const override { return "single-instance"; }
  Status init(shell::AppHandle& app) override;

 private:
  SecondInstanceCallback callback_;
  std::string socket_name_;
  std::unique_ptr<InstanceGuard> guard_;
};

}  // namespace kestrova::plugins::single_instance
