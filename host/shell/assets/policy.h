#pragma once
// The content security policy text: the directives of config/csp.json in their
// order, joined by "; ", with the build's script hashes added to one directive.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/core/result.h"

namespace kestrova::shell {

// `config` is {"directives": [[name, [sources...]], ...], "scriptHashesIn": name}.
Result<std::string> build_policy(const nlohmann::json& config, const std::vector<std::string>& script_hashes);

}  // namespace kestrova::shell
