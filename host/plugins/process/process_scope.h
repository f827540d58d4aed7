#pragma once
// What a page may ask "git" and "codex" to do. The page is not trusted with
// the whole command line: git takes settings, aliases and hooks from its
// arguments and environment, and codex takes its sandbox from them, so a
// call runs only in one of the forms the app's own code sends.
#include <string>
#include <utility>
#include <vector>

#include "shell/core/result.h"

namespace kestrova::plugins::process {

// Ok when `args` and `env` are a form the app sends to the scope entry `name`;
// otherwise the reason, for the refusal text. An entry other than "git" and
// "codex" has no allowed form.
Status check_process_call(const std::string& name, const std::vector<std::string>& args,
                          const std::vector<std::pair<std::string, std::string>>& env);

// Where the host looks for a program: the user's own tool folders under the
// host's HOME (where package managers put command-line tools), then the host's
// PATH. Never a search path the page sends.
std::string host_search_path();

// "Not allowed: process:execute of <name> with these arguments: <reason>"
std::string process_call_refused_text(const std::string& name, const std::string& reason);

}  // namespace kestrova::plugins::process
