/*
 * Turns the data embedded at build time into the AppContext the shell starts from. Configuration
 * and permissions are parsed first, then the script hashes of the asset table go into the content
 * security policy. Any part that is refused ends the start with an exception.
 */
#include "context.h"

#include <stdexcept>

#include "shell/assets/policy.h"

namespace kestrova::generated {
const shell::AssetTable& embedded_assets();
std::string_view app_config_json();
std::string_view csp_json();
std::string_view permissions_json();
std::string_view icon_png();
}  // namespace kestrova::generated

namespace kestrova::app {

namespace {
// Names the failing part in the exception. Malformed JSON does not get this far: json::parse
// throws its own exception first.
template <typename T>
T must(Result<T> r, const char* what) {
  if (!r) throw std::runtime_error(std::string(what) + ": " + r.error());
  return std::move(*r);
}
}  // namespace

shell::AppContext create_generated_context() {
  using nlohmann::json;
  shell::AppContext ctx;
  ctx.config = must(shell::parse_app_config(json::parse(generated::app_config_json())), "configuration");
  ctx.capability = must(shell::Capability::parse(json::parse(generated::permissions_json())), "permissions");
  // Points at the embedded table without copying it.
  ctx.assets = &generated::embedded_assets();
  std::vector<std::string> hashes;
  for (std::size_t i = 0; i < ctx.assets->script_hash_count; ++i) hashes.emplace_back(ctx.assets->script_hashes[i]);
  ctx.policy = must(shell::build_policy(json::parse(generated::csp_json()), hashes), "content security policy");
  ctx.icon_png = std::string(generated::icon_png());
#ifdef KESTROVA_DEV_SERVER
  ctx.dev_url = ctx.config.dev_url;
#endif
  return ctx;
}

nlohmann::json embedded_app_config() {
  // With exceptions off, unparsable text gives the library's discarded value instead of a throw.
  return nlohmann::json::parse(generated::app_config_json(), nullptr, /*allow_exceptions=*/false);
}

shell::AppContext context_thread_main() { return create_generated_context(); }

}  // namespace kestrova::app
