/*
 * Lets a page run the programs its scope grants, and cancel a run or ask for its progress by
 * request id. A call is validated and passed through a check that decides its final arguments,
 * folder and environment; it is then registered and queued on a thread pool, where the program is
 * looked up, run and answered. One mutex guards the live stoppers, the request ids, the running
 * pids and the closing flag, which pool threads and operations share. A run leaves the lists
 * before its answer goes out.
 */
#include "process_plugin.h"

#include <signal.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <system_error>

#include "shell/core/args.h"
#include "shell/core/registry.h"
#include "shell/core/utf8.h"

namespace kestrova::plugins::process {

namespace {

// Arguments, paths and variables reach the child as C strings, which end at the first NUL: "a\0b"
// would arrive as "a", not as the text that was checked.
bool has_nul(const std::string& s) { return s.find('\0') != std::string::npos; }

std::string stopped_text(const std::string& name, ChildStop why, std::int64_t timeout_ms, std::size_t max_output) {
  switch (why) {
    case ChildStop::TimedOut:
      return name + " did not finish within " + std::to_string(timeout_ms) + " ms and was stopped.";
    case ChildStop::Cancelled:
      return name + " was cancelled.";
    case ChildStop::Closing:
      return name + " was stopped because the app is closing.";
    case ChildStop::TooMuchOutput:
      return name + " wrote more than " + std::to_string(max_output >> 20) + " MiB of output and was stopped.";
    case ChildStop::None:
      break;
  }
  return name + " was stopped.";
}

// An absent value becomes the JSON word null, so the result can be placed in the answer unquoted.
std::string code_text(const std::optional<int>& value) { return value ? std::to_string(*value) : "null"; }

// Written here on the run's own thread, sized first, rather than built as a
// value and dumped on the main thread.
std::string answer_text(const ChildOutcome& outcome) {
  std::string text;
  // The fixed keys and punctuation take 39 bytes and the two values at most 8 more, so 64 covers
  // them and the text is not reallocated while large outputs are appended.
  text.reserve(shell::json_string_size(outcome.out) + shell::json_string_size(outcome.err) + 64);
  text += R"({"code":)" + code_text(outcome.code) + R"(,"signal":)" + code_text(outcome.signal) + R"(,"stdout":)";
  shell::append_json_string(text, outcome.out);
  text += R"(,"stderr":)";
  shell::append_json_string(text, outcome.err);
  text += "}";
  return text;
}

}  // namespace

// Maps each granted name to the program it stands for. A null scope gives an empty map, so execute
// refuses every name; one malformed entry rejects the whole list.
Result<std::map<std::string, std::string>> parse_process_scope(const json& scope) {
  std::map<std::string, std::string> out;
  if (scope.is_null()) return out;
  if (!scope.is_array()) return make_error("The \"process\" scope must be a list of {name, program} entries.");
  for (const auto& entry : scope) {
    auto name = entry.is_object() ? entry.find("name") : entry.end();
    auto program = entry.is_object() ? entry.find("program") : entry.end();
    if (!entry.is_object() || name == entry.end() || !name->is_string() || program == entry.end() ||
        !program->is_string() || name->get<std::string>().empty() || program->get<std::string>().empty()) {
      return make_error("The \"process\" scope must be a list of {name, program} entries.");
    }
    // When a name occurs twice, the later entry replaces the earlier one.
    out[name->get<std::string>()] = program->get<std::string>();
  }
  return out;
}

std::string host_search_path() {
  std::string path;
  const char* home = std::getenv("HOME");
  // A HOME that is not absolute is ignored. "/home/u/" loses its last slash and gives
  // "/home/u/.local/bin:" and so on; each folder ends in a colon, so PATH can follow directly.
  // These folders come first and therefore win over PATH when both hold a program.
  if (home && home[0] == '/') {
    std::string base = home;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    for (const char* folder :
         {".local/bin", "bin", ".npm-global/bin", ".volta/bin", ".bun/bin", ".cargo/bin", ".deno/bin"}) {
      path += base + "/" + folder + ":";
    }
  }
  const char* host_path = std::getenv("PATH");
  return path + (host_path ? host_path : "/usr/local/bin:/usr/bin:/bin");
}

std::string process_call_refused_text(const std::string& name, const std::string& reason) {
  return "Not allowed: process:execute of " + name + " with these arguments: " + reason + ".";
}

ProcessPlugin::ProcessPlugin(ProcessCheck check, std::size_t threads, std::size_t max_output)
    : check_(std::move(check)), max_output_(max_output), pool_(threads) {}

ProcessPlugin::~ProcessPlugin() {
  std::lock_guard lock(mutex_);
  // The started callback takes the same mutex. A child spawned around now is therefore either
  // already in running_ and killed below, or its callback sees the flag and kills it there.
  stopping_ = true;
  // Stopped before they are killed, so every run answers that it was stopped.
  for (const auto& run : runs_) run->stop(ChildStop::Closing);
  for (pid_t pid : running_) ::kill(-pid, SIGKILL);
}

Status ProcessPlugin::init(shell::AppHandle& app) {
  auto programs = KESTROVA_TRY(parse_process_scope(app.registry().capability().scope("process")));
  // Set before the operations are registered, so execute does not meet a list that has not been
  // loaded.
  programs_ = std::move(programs);
  automation_ = app.automation();
  app.registry().add_operation("process:execute", [this](const shell::Args& a) { return execute(a); });
  app.registry().add_operation("process:cancel", [this](const shell::Args& a) { return cancel(a); });
  app.registry().add_operation("process:progress", [this](const shell::Args& a) { return progress(a); });
  return {};
}

// Does the checking and returns a job; no process is started until that job runs on the pool. The
// grant is looked up first, so a program outside the scope is refused before its other arguments
// are examined.
Result<shell::Job> ProcessPlugin::execute(const shell::Args& a) {
  auto name = KESTROVA_TRY(a.required_string("program"));
  auto entry = programs_.find(name);
  if (entry == programs_.end()) {
    return make_error(shell::not_granted_text(std::string(a.name()) + " of the program \"" + name + "\""));
  }
  auto list = KESTROVA_TRY(a.optional_string_list("args"));
  auto cwd = KESTROVA_TRY(a.optional_string("cwd"));
  auto stdin_text = KESTROVA_TRY(a.optional_string("stdin"));

  ChildRun run;
  run.name = name;
  run.args = list.value_or(std::vector<std::string>{});
  for (const auto& arg : run.args) {
    if (has_nul(arg)) return a.invalid("args", "an argument holds a NUL character");
  }
  if (cwd) {
    if (cwd->empty() || has_nul(*cwd)) return a.invalid("cwd", "expected a folder path");
    run.cwd = *cwd;
  }
  if (const json* env = a.find("env")) {
    if (!env->is_object()) return a.invalid("env", "expected an object of texts");
    for (const auto& [k, v] : env->items()) {
      if (!v.is_string()) return a.invalid("env", "expected an object of texts");
      const auto& value = v.get_ref<const std::string&>();
      // An equals sign in a name would shift the split: name "A=B" with value "c" becomes "A=B=c",
      // which the child reads as A set to "B=c".
      if (k.empty() || k.find('=') != std::string::npos || has_nul(k) || has_nul(value)) {
        return a.invalid("env", "a variable name or value is not valid");
      }
      run.env.emplace_back(k, value);
    }
  }
  run.stdin_text = std::move(stdin_text);
  std::int64_t timeout_ms = 0;
  if (const json* t = a.find("timeoutMs")) {
    bool whole = t->is_number_unsigned() || t->is_number_integer();
    // An unsigned number above the signed 64-bit range turns negative in this conversion, so it is
    // refused here as well.
    if (!whole || t->get<std::int64_t>() <= 0) {
      return a.invalid("timeoutMs", "expected a whole number of milliseconds above 0");
    }
    timeout_ms = t->get<std::int64_t>();
    run.timeout = std::chrono::milliseconds(timeout_ms);
  }
  std::optional<std::size_t> output_limit;
  if (const json* m = a.find("maxOutputBytes")) {
    bool whole = m->is_number_unsigned() || m->is_number_integer();
    // The signed test comes first to reject zero and negatives; the unsigned comparison then holds
    // the caller's limit to the plugin's own, so a page can lower the bound but not raise it.
    if (!whole || m->get<std::int64_t>() <= 0 || m->get<std::uint64_t>() > max_output_) {
      return a.invalid("maxOutputBytes", "expected a whole number of bytes from 1 to " + std::to_string(max_output_));
    }
    output_limit = m->get<std::size_t>();
  }
  auto request_id = KESTROVA_TRY(a.optional_string("requestId"));
  // Later an empty id stands for "no id given", so it cannot be accepted as a real one.
  if (request_id && request_id->empty()) return a.invalid("requestId", "expected a text that is not empty");

  // Without a check function each call is refused. Otherwise its result replaces the caller's
  // arguments, folder and environment below, so what runs is what the check returned, not what the
  // page sent.
  auto confined =
      KESTROVA_TRY(check_ ? check_(ProcessCall{run.name, run.args, run.cwd, run.env, automation_})
                          : Result<ConfinedCall>(make_error(process_call_refused_text(run.name, "no allowed form"))));
  run.args = std::move(confined.args);
  run.cwd = std::move(confined.cwd);
  run.inherit = std::move(confined.inherit);
  // The page's search path is never the child's: a checkout's own tools
  // would run in place of the system's.
  run.env.clear();
  for (auto& [key, value] : confined.env) {
    if (key != "PATH") run.env.emplace_back(std::move(key), std::move(value));
  }
  // The same value that is used to find the program. As an override it also takes the place of the
  // host's PATH, whether or not the inherit list names it.
  run.env.emplace_back("PATH", host_search_path());

  return shell::Job([this, run = std::move(run), program = entry->second, timeout_ms, output_limit,
                     request_id = std::move(request_id)](shell::Reply reply) mutable {
    auto stopper = std::make_shared<ChildStopper>();
    {
      // Registered before the job is queued, so a cancel that comes before the
      // run starts still finds it.
      std::lock_guard lock(mutex_);
      if (request_id) {
        // Tested before anything is inserted, so a refused duplicate leaves the lists as they were
        // and the run in progress keeps its id.
        if (by_id_.count(*request_id)) {
          return reply.fail("A run with the request id " + *request_id + " is still in progress.");
        }
        by_id_[*request_id] = stopper;
      }
      runs_.insert(stopper);
    }
    auto forget = [this, stopper, id = request_id.value_or(std::string())] {
      std::lock_guard lock(mutex_);
      runs_.erase(stopper);
      auto it = id.empty() ? by_id_.end() : by_id_.find(id);
      // The entry goes only if it still refers to this run, so a different run registered under
      // the same id would keep its own.
      if (it != by_id_.end() && it->second == stopper) by_id_.erase(it);
    };
    // Answers after the run has left the lists, so a request id can be used
    // again as soon as its call has an answer.
    shell::Reply answer([forget, reply = std::move(reply)](shell::Answer a) mutable {
      forget();
      reply.forward(std::move(a));
    });

    pool_.post(
        [this, run = std::move(run), program, stopper, timeout_ms, output_limit, reply = std::move(answer)]() mutable {
          // An exception must not escape into the pool's thread; caught here, it becomes a failed
          // answer and the run still leaves the lists.
          try {
            run_and_answer(run, program, *stopper, timeout_ms, output_limit, reply);
          } catch (const std::exception& e) {
            reply.fail("Could not run " + run.name + ": " + e.what());
          } catch (...) {
            reply.fail("Could not run " + run.name + ": an unexpected failure.");
          }
        });
  });
}

Result<json> ProcessPlugin::cancel(const shell::Args& a) {
  auto id = KESTROVA_TRY(a.required_string("requestId"));
  std::shared_ptr<ChildStopper> run;
  {
    std::lock_guard lock(mutex_);
    auto it = by_id_.find(id);
    // The shared pointer keeps the stopper alive once the mutex is released, even if the run
    // finishes and is forgotten in between. This call only asks for the stop; the failure text
    // comes from the run's own answer.
    if (it != by_id_.end()) run = it->second;
  }
  // False: no run of that id is in progress (it may have just finished).
  if (run) run->stop(ChildStop::Cancelled);
  return json(run != nullptr);
}

Result<json> ProcessPlugin::progress(const shell::Args& a) {
  auto id = KESTROVA_TRY(a.required_string("requestId"));
  std::shared_ptr<ChildStopper> run;
  {
    std::lock_guard lock(mutex_);
    auto it = by_id_.find(id);
    if (it != by_id_.end()) run = it->second;
  }
  // Null: no run of that id is in progress.
  if (!run) return json(nullptr);
  // The line holds raw child bytes and may have been cut at 4096 in the middle of a character, so
  // it is made valid UTF-8 before it goes into JSON. It is empty until a first line has ended.
  return json(shell::to_valid_utf8(run->last_line()));
}

void ProcessPlugin::run_and_answer(ChildRun& run, const std::string& program, ChildStopper& stopper,
                                   std::int64_t timeout_ms, std::optional<std::size_t> output_limit,
                                   shell::Reply& reply) {
  {
    // The program comes from the host's own search path: a page that could
    // name the folders could also name the program.
    std::string search_path = host_search_path();
    auto exe = find_on_path(program, search_path);
    if (!exe) {
      return reply.fail("Cannot run " + run.name + ": no program \"" + program +
                        "\" was found on the search path (command not found).");
    }
    run.executable = *exe;
    // Checked ahead of the spawn because a missing folder and a missing program would both come
    // back as the same "No such file or directory". The error_code form reports an unreadable path
    // as not a directory instead of throwing.
    if (run.cwd) {
      std::error_code ec;
      if (!std::filesystem::is_directory(*run.cwd, ec)) {
        return reply.fail("The working directory " + run.cwd->string() + " for " + run.name + " does not exist.");
      }
    }
    // The first callback records the pid so that the destructor can kill its group, or kills it at
    // once if closing has begun. The second removes it before the child is reaped, so running_
    // never holds a number the system could have given to another process.
    ChildWatch watch{[this](pid_t pid) {
                       std::lock_guard lock(mutex_);
                       if (stopping_) {
                         ::kill(-pid, SIGKILL);
                       } else {
                         running_.insert(pid);
                       }
                     },
                     [this](pid_t pid) {
                       std::lock_guard lock(mutex_);
                       running_.erase(pid);
                     }};
    {
      std::lock_guard lock(mutex_);
      // Covers a run that was registered after the destructor had gone through runs_: with the
      // reason set, run_child returns before it starts anything.
      if (stopping_) stopper.stop(ChildStop::Closing);
    }
    run.max_output = output_limit.value_or(max_output_);
    auto outcome = run_child(run, watch, &stopper);
    if (!outcome) return reply.fail(outcome.error());
    if (outcome->stopped == ChildStop::TooMuchOutput && output_limit) {
      // The caller's own bound: an answer it reads, not a failure.
      return reply.ok(shell::JsonText{R"({"code":null,"signal":null,"stdout":"","stderr":"","outputTooLarge":true})"});
    }
    // Without a limit of the caller's own, the bound in force was max_output_, which is the figure
    // the text names.
    if (outcome->stopped != ChildStop::None) {
      return reply.fail(stopped_text(run.name, outcome->stopped, timeout_ms, max_output_));
    }
    // A nonzero exit code or a fatal signal is still a successful answer; the caller judges it
    // from the two fields.
    reply.ok(shell::JsonText{answer_text(*outcome)});
  }
}

}  // namespace kestrova::plugins::process
