/*
 * Registers the calls a page can make and runs them by name. The three body forms are wrapped into
 * one queued form on registration, so dispatch handles a single type. Lookup tries commands first,
 * without a capability check, then operations, which must pass one. The chosen body runs inside a
 * guard that turns exceptions into failed replies.
 */
#include "registry.h"

#include <exception>

namespace kestrova::shell {

std::string command_not_found_text(std::string_view name) { return "Host command not found: " + std::string(name); }

std::string not_granted_text(std::string_view name) {
  return "Not allowed: " + std::string(name) + " is not granted to this page.";
}

namespace {
QueuedBody answer_on_return(SyncBody body) {
  return [body = std::move(body)](const Args& args, Reply reply) { reply.finish(body(args)); };
}

QueuedBody run_the_job(JobBody body) {
  return [body = std::move(body)](const Args& args, Reply reply) {
    auto job = body(args);
    // A decoding error answers here and no job runs; otherwise the job takes over the reply.
    if (!job) return reply.fail(job.error());
    (*job)(std::move(reply));
  };
}
}  // namespace

bool Registry::add_to(Table& table, std::string name, QueuedBody body) {
  // Checks both tables, not just the target: dispatch looks at commands first, so an operation
  // sharing a command's name could not be reached.
  if (has(name)) return false;
  table.emplace(std::move(name), std::move(body));
  return true;
}

bool Registry::add_command(std::string name, SyncBody body) {
  return add_to(commands_, std::move(name), answer_on_return(std::move(body)));
}

bool Registry::add_command(std::string name, QueuedBody body) {
  return add_to(commands_, std::move(name), std::move(body));
}

bool Registry::add_command(std::string name, JobBody body) {
  return add_to(commands_, std::move(name), run_the_job(std::move(body)));
}

bool Registry::add_operation(std::string name, SyncBody body) {
  return add_to(operations_, std::move(name), answer_on_return(std::move(body)));
}

bool Registry::add_operation(std::string name, QueuedBody body) {
  return add_to(operations_, std::move(name), std::move(body));
}

bool Registry::add_operation(std::string name, JobBody body) {
  return add_to(operations_, std::move(name), run_the_job(std::move(body)));
}

bool Registry::has(const std::string& name) const { return commands_.count(name) || operations_.count(name); }

std::vector<std::string> Registry::command_names() const {
  std::vector<std::string> names;
  for (const auto& [name, body] : commands_) names.push_back(name);
  return names;
}

namespace {
// The Args borrow the table's key, which outlives the call's decoding.
void run_guarded(const std::string& name, const QueuedBody& body, const json& args, const Reply& reply,
                 json* lent = nullptr) {
  try {
    // The body gets its own copy of the reply, leaving this one able to answer after a throw. If
    // the body had already answered, the later fail() is ignored.
    body(lent ? Args::lent(name, *lent) : Args(name, args), reply);
  } catch (const std::exception& e) {
    reply.fail(e.what());
  } catch (...) {
    reply.fail("The host failed while handling this call.");
  }
}
}  // namespace

void Registry::dispatch(const CallContext& ctx, const std::string& name, const json& args, Reply reply) const {
  dispatch_to(ctx, name, args, nullptr, std::move(reply));
}

void Registry::dispatch(const CallContext& ctx, const std::string& name, json&& args, Reply reply) const {
  // Both arguments point at the same object: the const view for reading, the pointer as permission
  // to take values out. Nothing is moved at this point.
  dispatch_to(ctx, name, args, &args, std::move(reply));
}

void Registry::dispatch_to(const CallContext& ctx, const std::string& name, const json& args, json* lent,
                           Reply reply) const {
  if (auto it = commands_.find(name); it != commands_.end()) {
    run_guarded(it->first, it->second, args, reply, lent);
    return;
  }
  auto it = operations_.find(name);
  // Unknown names are settled before the capability is consulted, so they get the not-found text
  // rather than the not-granted one.
  if (it == operations_.end()) {
    reply.fail(command_not_found_text(name));
    return;
  }
  if (!capability_.applies_to(ctx) || !capability_.grants(name)) {
    reply.fail(not_granted_text(name));
    return;
  }
  run_guarded(it->first, it->second, args, reply, lent);
}

}  // namespace kestrova::shell
