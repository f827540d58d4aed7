/*
 * Reads the permissions document into sets of window labels and operation names, then answers
 * questions about them. applies_to judges the caller and grants judges the operation; neither
 * consults the other, so a full decision needs both.
 */
#include "capability.h"

namespace kestrova::shell {

Result<Capability> Capability::parse(const json& doc) {
  if (!doc.is_object()) return make_error("The permissions document is not an object.");
  Capability cap;
  auto windows = doc.find("windows");
  auto permissions = doc.find("permissions");
  if (windows == doc.end() || !windows->is_array() || permissions == doc.end() || !permissions->is_array()) {
    return make_error("The permissions document needs the lists \"windows\" and \"permissions\".");
  }
  for (const auto& w : *windows) {
    if (!w.is_string()) return make_error("A window label in the permissions is not a text.");
    cap.windows_.insert(w.get<std::string>());
  }
  for (const auto& p : *permissions) {
    if (!p.is_string()) return make_error("A permission in the permissions is not a text.");
    cap.granted_.insert(p.get<std::string>());
  }
  // A missing or non-boolean "local" keeps the default of true, the stricter setting.
  if (auto local = doc.find("local"); local != doc.end() && local->is_boolean()) cap.local_only_ = local->get<bool>();
  if (auto scopes = doc.find("scopes"); scopes != doc.end() && scopes->is_object()) cap.scopes_ = *scopes;
  return cap;
}

// With local_only_ set, content from elsewhere is turned away even in a listed window.
bool Capability::applies_to(const CallContext& ctx) const {
  if (local_only_ && !ctx.local_content) return false;
  return windows_.count(ctx.window_label) > 0;
}

bool Capability::grants(std::string_view operation) const { return granted_.count(std::string(operation)) > 0; }

const json& Capability::scope(std::string_view name) const {
  // Static, so that the returned reference stays valid after the call when the scope is absent.
  static const json null_value;
  auto it = scopes_.find(std::string(name));
  return it == scopes_.end() ? null_value : *it;
}

}  // namespace kestrova::shell
