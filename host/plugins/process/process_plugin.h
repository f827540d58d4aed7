#pragma once
// The page's child-process plugin: process:execute runs a program of the
// capability's "process" scope to its end and answers {code, signal, stdout,
// stderr}. The page names a scope entry ("git", "codex"), never a path; the
// entry's program is looked up on the search path. What a call may run is the
// app's rule, handed in as a check; without one nothing runs. A run may carry
// a time limit and a caller-chosen request id that process:cancel ends it by;
// no spawn or write to a running child is offered.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "shell/core/args.h"
#include "shell/core/plugin.h"
#include "shell/core/tasks.h"

namespace kestrova::plugins::process {

using json = nlohmann::json;
using EnvList = std::vector<std::pair<std::string, std::string>>;

// A call as the page made it; `automation` tells the check the process runs
// for the end-to-end tests.
struct ProcessCall {
  std::string name;
  std::vector<std::string> args;
  std::optional<std::filesystem::path> cwd;
  EnvList env;
  bool automation = false;
};

// What is run in its place. PATH is always the host's search path.
struct ConfinedCall {
  std::vector<std::string> args;
  std::optional<std::filesystem::path> cwd;
  EnvList env;
  // When given, the only variables of the host's environment the child gets.
  std::optional<std::vector<std::string>> inherit;
};

// The app's rule: what to run for a call, or the sentence it is refused with.
using ProcessCheck = std::function<Result<ConfinedCall>(const ProcessCall& call)>;

class ProcessPlugin : public shell::Plugin {
 public:
  // Runs wait on a pool of their own: a long agent run must not hold up the
  // other plugins' work, and several runs may overlap.
  explicit ProcessPlugin(ProcessCheck check, std::size_t threads = 16, std::size_t max_output = kMaxChildOutput);
  // Children still running are killed, and their calls answered, so that the
  // pool's threads finish at once.
  ~ProcessPlugin() override;

  std::string name() const override { return "process"; }
  Status init(shell::AppHandle& app) override;

 private:
  // Reads and confines the call on the calling thread; the job runs it.
  Result<shell::Job> execute(const shell::Args& a);
  Result<json> cancel(const shell::Args& a);
  Result<json> progress(const shell::Args& a);
  // With `output_limit` (the caller's maxOutputBytes), output beyond it
  // answers {…, "outputTooLarge": true} rather than failing.
  void run_and_answer(ChildRun& run, const std::string& program, ChildStopper& stopper, std::int64_t timeout_ms,
                      std::optional<std::size_t> output_limit, shell::Reply& reply);

  ProcessCheck check_;
  std::map<std::string, std::string> programs_;  // scope name -> program
  bool automation_ = false;
  std::size_t max_output_;
  std::mutex mutex_;
  std::set<pid_t> running_;
  std::set<std::shared_ptr<ChildStopper>> runs_;                // every run not yet answered
  std::map<std::string, std::shared_ptr<ChildStopper>> by_id_;  // those with a request id
  bool stopping_ = false;
  shell::TaskPool pool_;  // declared last: joins before the fields above go
};

// The program of each entry of a "process" scope: [{"name", "program"}, ...].
Result<std::map<std::string, std::string>> parse_process_scope(const json& scope);

// Where the host looks for a program: the user's own tool folders under the
// host's HOME (where package managers put command-line tools), then the host's
// PATH. Never a search path the page sends.
std::string host_search_path();

// "Not allowed: process:execute of <name> with these arguments: <reason>."
std::string process_call_refused_text(const std::string& name, const std::string& reason);

}  // namespace kestrova::plugins::process
