#pragma once
// Runs one program to its end: argv array, never a shell; standard input from
// a text (or nothing), standard output and standard error collected whole.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/core/result.h"

namespace kestrova::plugins::process {

// What a run may collect of standard output and standard error together,
// counted as the answer carries them: escaped, so a control byte counts six.
inline constexpr std::size_t kMaxChildOutput = std::size_t{256} << 20;

// Why a run ended before its program did.
enum class ChildStop { None, TimedOut, Cancelled, Closing, TooMuchOutput };

// Ends a run from another thread: the run kills the child's whole process
// group and stops waiting for its output at once, even when a descendant that
// left the group still holds the pipes. The first reason given wins; a stop
// before the run starts means nothing is started.
class ChildStopper {
 public:
  ChildStopper();
  ~ChildStopper();
  ChildStopper(const ChildStopper&) = delete;
  ChildStopper& operator=(const ChildStopper&) = delete;

  void stop(ChildStop why);
  ChildStop reason() const { return reason_.load(); }
  int wake_fd() const { return fd_; }

  // The last whole line of standard output so far (without its line feed),
  // for a caller that asks while the run goes on. Longer lines keep only
  // their start: a progress line is short.
  static constexpr std::size_t kMaxLastLine = 4096;
  void note_output(const std::string& out, std::size_t from);
  std::string last_line() const;

 private:
  std::atomic<ChildStop> reason_{ChildStop::None};
  mutable std::mutex line_mutex_;
  std::string last_line_;
  int fd_ = -1;  // an eventfd, readable once stopped
};

struct ChildRun {
  std::string name;                  // how errors name the program ("git")
  std::filesystem::path executable;  // the file to run
  std::vector<std::string> args;     // after argv[0]
  std::optional<std::filesystem::path> cwd;
  // Set on top of the host's own environment (a caller's value wins).
  std::vector<std::pair<std::string, std::string>> env;
  // When given, only these variables of the host's environment reach the
  // child (each that is set), under `env`.
  std::optional<std::vector<std::string>> inherit;
  // Absent: the child reads end-of-file at once.
  std::optional<std::string> stdin_text;
  // Absent: the run waits as long as the program runs.
  std::optional<std::chrono::milliseconds> timeout;
  std::size_t max_output = kMaxChildOutput;
};

struct ChildOutcome {
  std::optional<int> code;    // when the program exited
  std::optional<int> signal;  // when a signal ended it
  std::string out;            // raw bytes
  std::string err;
  ChildStop stopped = ChildStop::None;  // set when the run killed the child
};

// Told of each child while it may still be signalled: started(pid) right after
// the spawn, finished(pid) after its output has ended and it has exited but
// before it is reaped, so a pid handed out is never one the system has reused.
// Each child leads a process group of its own (its pid is the group id).
struct ChildWatch {
  std::function<void(pid_t)> started;
  std::function<void(pid_t)> finished;
};

// The first executable regular file named `program` in the absolute folders of
// `search_path` (a PATH value); relative and empty entries are skipped so the
// working directory never supplies a program.
std::optional<std::filesystem::path> find_on_path(std::string_view program, std::string_view search_path);

// Standard input is written while the output is read, so a child that writes
// a lot before it has read all its input cannot stall either side.
// A run ends when the program has exited and its output pipes have closed,
// or earlier at the timeout, on the stopper, or when the output passes
// max_output; then the child's group is killed and `stopped` says why.
Result<ChildOutcome> run_child(const ChildRun& run, const ChildWatch& watch = {}, ChildStopper* stopper = nullptr);

}  // namespace kestrova::plugins::process
