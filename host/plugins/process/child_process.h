#pragma once
// Runs one program to its end: argv array, never a shell; standard input from
// a text (or nothing), standard output and standard error collected whole.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/core/result.h"

namespace kestrova::plugins {

struct ChildRun {
  std::string name;                  // how errors name the program ("git")
  std::filesystem::path executable;  // the file to run
  std::vector<std::string> args;     // after argv[0]
  std::optional<std::filesystem::path> cwd;
  // Set on top of the host's own environment (a caller's value wins).
  std::vector<std::pair<std::string, std::string>> env;
  // Absent: the child reads end-of-file at once.
  std::optional<std::string> stdin_text;
};

struct ChildOutcome {
  std::optional<int> code;    // when the program exited
  std::optional<int> signal;  // when a signal ended it
  std::string out;            // raw bytes
  std::string err;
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
Result<ChildOutcome> run_child(const ChildRun& run, const ChildWatch& watch = {});

}  // namespace kestrova::plugins
