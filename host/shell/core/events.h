#pragma once
// Host events for the page: listeners are registered by the page through the
// event plugin; the host emits by name with a null payload. Emitting is safe
// from any thread: delivery happens on the main thread through the sink.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace kestrova::shell {

class EventHub {
 public:
  // Delivers one event to the page's listener ids, on the main thread.
  using Sink = std::function<void(const std::string& event, const std::set<std::uint64_t>& ids)>;
  using Poster = std::function<void(std::function<void()>)>;

  void set_sink(Sink sink, Poster post_to_main);

  std::uint64_t listen(const std::string& event);
  void unlisten(const std::string& event, std::uint64_t id);
  bool has_listeners(const std::string& event) const;
  // Forgets every listener: the page that registered them is gone (reload).
  void clear();

  // False when the event could not be handed on (the page is not attached).
  bool emit(const std::string& event);

 private:
  mutable std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  std::map<std::string, std::set<std::uint64_t>> listeners_;
  Sink sink_;
  Poster post_;
};

}  // namespace kestrova::shell
