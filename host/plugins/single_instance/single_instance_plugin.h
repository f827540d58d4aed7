#pragma once
// One running instance per user and data folder. The running instance holds a
// lock in the local data folder (always the same file, whatever the session's
// environment) and listens on a unix socket in the user's runtime folder (0700,
// the user's own, so no other user can take the name), whose path it writes
// into the lock file; a second launch reads that path, connects, hands over
// its arguments and working directory, and ends with status 0 before any
// window exists. No session bus is needed, and a crash leaves nothing that
// stops the next launch.
#include <atomic>
#include <filesystem>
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

struct InstancePaths {
  std::string lock;    // decides which launch runs
  std::string socket;  // where the running one listens for the others
};

class InstanceGuard {
 public:
  using OnLaunch = std::function<void(Launch)>;  // runs on the guard's own thread

  struct Claim {
    // null: another instance runs; it got `self` unless `unreachable` says why not
    std::unique_ptr<InstanceGuard> guard;
    std::string unreachable;
  };

  // Becomes the running instance, or hands `self` to the one that runs. The
  // lock's and the socket's folders must be folders of this user's alone.
  static Result<Claim> claim(const InstancePaths& paths, const Launch& self, OnLaunch on_launch,
                             int answer_timeout_ms = 5000);
  // The lock beside the socket.
  static Result<Claim> claim(const std::string& socket_path, const Launch& self, OnLaunch on_launch) {
    return claim(InstancePaths{socket_path + ".lock", socket_path}, self, std::move(on_launch));
  }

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
// meet. The lock is "instance/instance.lock" of the local data folder; the
// socket is in $XDG_RUNTIME_DIR when that is a folder of the user's alone,
// else beside the lock.
InstancePaths instance_paths(const std::filesystem::path& local_data_dir);

// What a launch that found a running instance it could not reach says.
extern const char* const kUnreachableText;

using SecondInstanceCallback =
    std::function<void(shell::AppHandle& app, std::vector<std::string> args, std::string cwd)>;

// Registered first: on a second launch it asks the shell to exit with status 0
// before the other plugins and the window start.
class SingleInstancePlugin : public shell::Plugin {
 public:
  SingleInstancePlugin(SecondInstanceCallback callback, InstancePaths paths)
      : callback_(std::move(callback)), paths_(std::move(paths)) {}
  SingleInstancePlugin(SecondInstanceCallback callback, const std::string& socket_path)
      : SingleInstancePlugin(std::move(callback), InstancePaths{socket_path + ".lock", socket_path}) {}
  std::string name() const override { return "single_instance"; }
  Status init(shell::AppHandle& app) override;

 private:
  SecondInstanceCallback callback_;
  InstancePaths paths_;
  std::unique_ptr<InstanceGuard> guard_;
};

}  // namespace kestrova::plugins::single_instance
