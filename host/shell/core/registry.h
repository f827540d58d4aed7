#pragma once
// One table of everything the page can call. Host commands are always open to
// the main window; plugin operations run only when the capability grants them;
// any other name answers the command-not-found error.
//
// A call is registered once, by its name, in one of three forms; the registry
// builds the call's Args (named after the registered name) for each:
//
//   registry.add_operation("path:dirname", [](const Args& a) -> Result<json> {
//     auto path = KESTROVA_TRY(a.required_string("path"));
//     return json(dirname(path));
//   });                                            // answers when it returns
//
//   registry.add_operation("sql:select", [this](const Args& a, Reply reply) {
//     ...queue->post([reply] { reply.finish(...); });
//   });                                            // answers later, from anywhere
//
//   registry.add_operation("vault:save", [](const Args& a) -> Result<Job> {
//     auto path = KESTROVA_TRY(a.required_string("path"));
//     return Job([path](Reply reply) { ...pool->post(...); });
//   });                      // decodes now (an error answers at once), the job answers later
//
// A name is registered once: a second registration of it, as a command or
// an operation, is refused and leaves the first in place.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "args.h"
#include "capability.h"
#include "reply.h"

namespace kestrova::shell {

// Answers as soon as it returns: the registry sends the value or the error.
using SyncBody = std::function<Result<json>(const Args& args)>;
// Answers through the Reply, now or later, from any thread. The Args borrow
// the call's arguments: a job queued for later copies or takes what it needs.
using QueuedBody = std::function<void(const Args& args, Reply reply)>;
// What a queued call does once its arguments are read: answers through the
// Reply, now or later, from any thread. It owns what it needs.
using Job = std::function<void(Reply reply)>;
// Reads the arguments on the calling thread and hands back the job; an error
// answers the call at once.
using JobBody = std::function<Result<Job>(const Args& args)>;

std::string command_not_found_text(std::string_view name);
std::string not_granted_text(std::string_view name);

class Registry {
 public:
  explicit Registry(Capability capability) : capability_(std::move(capability)) {}

  // Each answers false, and adds nothing, for a name already taken.
  bool add_command(std::string name, SyncBody body);
  bool add_command(std::string name, QueuedBody body);
  bool add_command(std::string name, JobBody body);
  bool add_operation(std::string name, SyncBody body);
  bool add_operation(std::string name, QueuedBody body);
  bool add_operation(std::string name, JobBody body);
  bool has(const std::string& name) const;
  // The host commands registered, by name.
  std::vector<std::string> command_names() const;

  // Always answers the reply: unknown names, refused operations and bodies
  // that throw all end in an error text.
  void dispatch(const CallContext& ctx, const std::string& name, const json& args, Reply reply) const;
  // The same with arguments the body may take values out of (Args::take).
  void dispatch(const CallContext& ctx, const std::string& name, json&& args, Reply reply) const;

  const Capability& capability() const { return capability_; }

 private:
  using Table = std::map<std::string, QueuedBody, std::less<>>;
  bool add_to(Table& table, std::string name, QueuedBody body);
  void dispatch_to(const CallContext& ctx, const std::string& name, const json& args, json* lent, Reply reply) const;

  Capability capability_;
  Table commands_;
  Table operations_;
};

}  // namespace kestrova::shell
