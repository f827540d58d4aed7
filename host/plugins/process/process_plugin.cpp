#include "process_plugin.h"

#include <signal.h>

#include <cstdlib>
#include <system_error>

#include "shell/core/args.h"
#include "shell/core/registry.h"
#include "shell/core/utf8.h"

namespace kestrova::plugins {

namespace {


bool has_nul(const std::string& s) { return s.find('\0') != std::string::npos; }

}  // namespace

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
    out[name->get<std::string>()] = program->get<std::string>();
  }
  return out;
}

ProcessPlugin::ProcessPlugin(std::size_t threads) : pool_(threads) {}

ProcessPlugin::~ProcessPlugin() {
  std::lock_guard lock(mutex_);
  stopping_ = true;
  for (pid_t pid : running_) ::kill(-pid, SIGKILL);
}

Status ProcessPlugin::init(shell::AppHandle& app) {
  auto programs = KESTROVA_TRY(parse_process_scope(app.registry().capability().scope("process")));
  programs_ = std::move(programs);
  app.registry().add_operation("process:execute",
                               [this](const shell::Args& a, shell::Reply r) { execute(a, std::move(r)); });
  return {};
}

void ProcessPlugin::execute(const shell::Args& a, shell::Reply reply) {
  auto name = a.required_string("program");
  if (!name) return reply.fail(name.error());
  auto entry = programs_.find(*name);
  if (entry == programs_.end()) {
    return reply.fail(shell::not_granted_text(std::string(a.name()) + " of the program \"" + *name + "\""));
  }
  auto list = a.optional_string_list("args");
  if (!list) return reply.fail(list.error());
  auto cwd = a.optional_string("cwd");
  if (!cwd) return reply.fail(cwd.error());
  auto stdin_text = a.optional_string("stdin");
  if (!stdin_text) return reply.fail(stdin_text.error());

  ChildRun run;
  run.name = *name;
  run.args = list->value_or(std::vector<std::string>{});
  for (const auto& arg : run.args) {
    if (has_nul(arg)) return reply.fail(a.invalid("args", "an argument holds a NUL character").message);
  }
  if (*cwd) {
    if (cwd->value().empty() || has_nul(**cwd)) return reply.fail(a.invalid("cwd", "expected a folder path").message);
    run.cwd = **cwd;
  }
  if (const json* env = a.find("env")) {
    if (!env->is_object()) return reply.fail(a.invalid("env", "expected an object of texts").message);
    for (const auto& [k, v] : env->items()) {
      if (!v.is_string()) return reply.fail(a.invalid("env", "expected an object of texts").message);
      const auto& value = v.get_ref<const std::string&>();
      if (k.empty() || k.find('=') != std::string::npos || has_nul(k) || has_nul(value)) {
        return reply.fail(a.invalid("env", "a variable name or value is not valid").message);
      }
      run.env.emplace_back(k, value);
    }
  }
  run.stdin_text = std::move(*stdin_text);

  pool_.post([this, run = std::move(run), program = entry->second, reply = std::move(reply)]() mutable {
    // The caller's search path, when it sets one, is where the program is
    // looked for: the page gives the one that finds the user's own tools.
    std::string search_path;
    bool caller_path = false;
    for (const auto& [k, v] : run.env) {
      if (k == "PATH") {
        search_path = v;
        caller_path = true;
      }
    }
    if (!caller_path) {
      const char* host_path = std::getenv("PATH");
      search_path = host_path ? host_path : "/usr/local/bin:/usr/bin:/bin";
    }
    auto exe = find_on_path(program, search_path);
    if (!exe) {
      return reply.fail("Cannot run " + run.name + ": no program \"" + program +
                        "\" was found on the search path (command not found).");
    }
    run.executable = *exe;
    if (run.cwd) {
      std::error_code ec;
      if (!std::filesystem::is_directory(*run.cwd, ec)) {
        return reply.fail("The working directory " + run.cwd->string() + " for " + run.name + " does not exist.");
      }
    }
    ChildWatch watch{
        [this](pid_t pid) {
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
    auto outcome = run_child(run, watch);
    if (!outcome) return reply.fail(outcome.error());
    json code = outcome->code ? json(*outcome->code) : json(nullptr);
    json signal = outcome->signal ? json(*outcome->signal) : json(nullptr);
    reply.ok(json{{"code", code},
                  {"signal", signal},
                  {"stdout", shell::to_valid_utf8(outcome->out)},
                  {"stderr", shell::to_valid_utf8(outcome->err)}});
  });
}

}  // namespace kestrova::plugins
