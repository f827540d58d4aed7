#pragma once
// The one capability of the page: which plugin operations the main window's
// own content may call, and the scopes that narrow some of them. Built from
// config/permissions.json at build time; nothing changes it at run time.
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "result.h"

namespace kestrova::shell {

using json = nlohmann::json;

struct CallContext {
  std::string window_label;    // the calling window, "main"
  bool local_content = false;  // the page was served from the app's own scheme
};

class Capability {
 public:
  static Result<Capability> parse(const json& doc);

  bool applies_to(const CallContext& ctx) const;
  bool grants(std::string_view operation) const;
  // A named scope ("process", "opener"); null when absent.
  const json& scope(std::string_view name) const;
  const std::set<std::string>& granted() const { return granted_; }

 private:
  std::set<std::string> windows_;
  bool local_only_ = true;
  std::set<std::string> granted_;
  json scopes_ = json::object();
};

}  // namespace kestrova::shell
