/*
 * Keeps listener ids per event name and hands an emitted event to the sink by way of the poster.
 * One mutex guards the table, the id counter and both callables. The emit path copies what it
 * needs under that lock and posts after releasing it, so a sink run by the post can call back into
 * the hub without deadlock.
 */
#include "events.h"

namespace kestrova::shell {

void EventHub::set_sink(Sink sink, Poster post_to_main) {
  std::lock_guard lock(mutex_);
  sink_ = std::move(sink);
  post_ = std::move(post_to_main);
}

std::uint64_t EventHub::listen(const std::string& event) {
  std::lock_guard lock(mutex_);
  // The counter runs across events and clear() leaves it alone, so an id from before a reload is
  // not handed out again.
  auto id = next_id_++;
  listeners_[event].insert(id);
  return id;
}

void EventHub::unlisten(const std::string& event, std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = listeners_.find(event);
  if (it == listeners_.end()) return;
  it->second.erase(id);
  if (it->second.empty()) listeners_.erase(it);
}

bool EventHub::has_listeners(const std::string& event) const {
  std::lock_guard lock(mutex_);
  auto it = listeners_.find(event);
  return it != listeners_.end() && !it->second.empty();
}

void EventHub::clear() {
  std::lock_guard lock(mutex_);
  listeners_.clear();
}

bool EventHub::emit(const std::string& event) {
  Sink sink;
  Poster post;
  std::set<std::uint64_t> ids;
  {
    std::lock_guard lock(mutex_);
    if (!sink_ || !post_) return false;
    auto it = listeners_.find(event);
    if (it == listeners_.end() || it->second.empty()) return true;  // nobody listens: nothing to do
    ids = it->second;
    sink = sink_;
    post = post_;
  }
  post([sink = std::move(sink), event, ids = std::move(ids)] { sink(event, ids); });
  return true;
}

}  // namespace kestrova::shell
