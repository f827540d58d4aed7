/*
 * Delivers one answer per call through state shared by the Reply copies. The ok, fail, finish and
 * forward paths all end in the state's deliver(), where an atomic flag admits the first. If the
 * last copy goes away unanswered, the state's destructor sends an error instead.
 */
#include "reply.h"

namespace kestrova::shell {

Reply::Reply(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

void Reply::State::deliver(Answer answer) {
  bool expected = false;
  // When two threads answer at once, one swaps false for true and proceeds; the other finds true
  // and drops its answer.
  if (!done.compare_exchange_strong(expected, true)) return;
  if (sink) sink(std::move(answer));
}

Reply::State::~State() {
  if (!done.load()) deliver(Answer{false, nullptr, kDroppedText, {}});
}

void Reply::ok(json value) const { state_->deliver(Answer{true, std::move(value), {}, {}}); }

void Reply::ok(JsonText text) const {
  state_->deliver(Answer{true, nullptr, {}, std::move(text.text), std::move(text.hold), std::move(text.body)});
}

void Reply::forward(Answer answer) const { state_->deliver(std::move(answer)); }

void Reply::fail(std::string message) const { state_->deliver(Answer{false, nullptr, std::move(message), {}}); }

void Reply::finish(Result<json> result) const {
  if (result.ok()) {
    ok(std::move(result.value()));
  } else {
    fail(result.error());
  }
}

void Reply::finish(Result<JsonText> result) const {
  if (result.ok()) {
    ok(std::move(result.value()));
  } else {
    fail(result.error());
  }
}

bool Reply::answered() const { return state_->done.load(); }

}  // namespace kestrova::shell
