/*
 * Writes the policy in one pass over the directive list, checking the shape of each directive
 * before using it. The script hashes are appended when the directive named by "scriptHashesIn"
 * comes by, and the first malformed part ends the build with an error.
 */
#include "policy.h"

namespace kestrova::shell {

Result<std::string> build_policy(const nlohmann::json& config, const std::vector<std::string>& script_hashes) {
  // The order matters: a const JSON object may not be indexed with a key it lacks.
  if (!config.is_object() || !config.contains("directives") || !config["directives"].is_array()) {
    return make_error("The content security policy needs a list \"directives\".");
  }
  std::string hashes_in;
  if (auto it = config.find("scriptHashesIn"); it != config.end() && it->is_string())
    hashes_in = it->get<std::string>();

  std::string text;
  // Starts true when there is nothing to place, so a missing target directive is an error only
  // when hashes would be lost.
  bool hashes_placed = hashes_in.empty() || script_hashes.empty();
  for (const auto& d : config["directives"]) {
    if (!d.is_array() || d.size() != 2 || !d[0].is_string() || !d[1].is_array()) {
      return make_error("A directive of the content security policy is not [name, [sources]].");
    }
    std::string name = d[0].get<std::string>();
    if (!text.empty()) text += "; ";
    text += name;
    for (const auto& source : d[1]) {
      if (!source.is_string()) return make_error("A source of " + name + " is not a text.");
      text += ' ';
      text += source.get<std::string>();
    }
    if (name == hashes_in) {
      for (const auto& h : script_hashes) {
        text += ' ';
        text += h;
      }
      hashes_placed = true;
    }
  }
  if (!hashes_placed) return make_error("The policy has no directive " + hashes_in + " for the script hashes.");
  return text;
}

}  // namespace kestrova::shell
