#pragma once
// One table of everything the page can call. Host commands are always open to
// the main window; plugin operations run only when the capability grants them.
#include <functional>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "capability.h"
#include "reply.h"

namespace kestrova::shell {

using Handler = std::function<void(const CallContext& ctx, const json& args, Reply reply)>;
// Gets every call that no command or operation of the table claims; returns
// false when it does not know the name either (the caller then answers with
// the command-not-found error).
using FallbackHandler = std::function<bool(const CallContext& ctx, const std::string& name, const json& args, const Reply& reply)>;

std::string command_not_found_text(std::string_view name);
std::string not_granted_text(std::string_view name);

class Registry {
 public:
  explicit Registry(Capability capability) : capability_(std::move(capability)) {}

  void add_command(std::string name, Handler handler);
  void add_operation(std::string name, Handler handler);
  bool has(const std::string& name) const;
  // The application's command router (one at most; a later one replaces it).
  void set_fallback(FallbackHandler handler);

  // Always answers the reply: unknown names, refused operations and handlers
  // that throw all end in an error text.
  void dispatch(const CallContext& ctx, const std::string& name, const json& args, Reply reply) const;

  const Capability& capability() const { return capability_; }

 private:
  Capability capability_;
  std::map<std::string, Handler, std::less<>> commands_;
  std::map<std::string, Handler, std::less<>> operations_;
  FallbackHandler fallback_;
};

}  // namespace kestrova::shell
