#pragma once
// The page's child-process plugin: process:execute runs a program of the
// capability's "process" scope to its end and answers {code, signal, stdout,
// stderr}. The page names a scope entry ("git", "codex"), never a path; the
// entry's program is looked up on the search path. Nothing long-running is
// offered: no spawn, kill or write to a running child.
#include <sys/types.h>

#include <map>
#include <mutex>
#include <set>
#include <string>

#include "shell/core/args.h"
#include "shell/core/plugin.h"
#include "shell/core/tasks.h"
#include "child_process.h"

namespace kestrova::plugins {

using json = nlohmann::json;

class ProcessPlugin : public shell::Plugin {
 public:
  // Runs wait on a pool of their own: a long agent run must not hold up the
  // other plugins' work, and several runs may overlap.
  explicit ProcessPlugin(std::size_t threads = 16);
  // Children still running are killed so that the pool's threads can finish.
  ~ProcessPlugin() override;

  std::string name() const override { return "process"; }
  Status init(shell::AppHandle& app) override;

 private:
  void execute(const shell::Args& a, shell::Reply reply);

  std::map<std::string, std::string> programs_;  // scope name -> program
  std::mutex mutex_;
  std::set<pid_t> running_;
  bool stopping_ = false;
  shell::TaskPool pool_;  // declared last: joins before the fields above go
};

// The program of each entry of a "process" scope: [{"name", "program"}, ...].
Result<std::map<std::string, std::string>> parse_process_scope(const json& scope);

}  // namespace kestrova::plugins
