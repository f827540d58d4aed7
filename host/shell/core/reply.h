#pragma once
// One page call's answer: a JSON value or a plain error text. Copies share one
// state; the first answer wins, later ones are ignored. Safe to answer from any
// thread: the sink given by the shell marshals the answer to the main thread.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "result.h"

namespace kestrova::shell {

using json = nlohmann::json;

// An answer already written as JSON text. A large answer is cheaper written
// once on a worker than built as a value and dumped on the main thread.
struct JsonText {
  std::string text;
  // Kept as long as the answer is: lets a plugin count what it has in flight.
  std::shared_ptr<void> hold = nullptr;
  // Valid UTF-8 the page finds as the answer object's "body": it crosses
  // beside the JSON rather than in it, so escapes do not multiply a body of
  // control bytes and the page does not parse it.
  std::optional<std::string> body = std::nullopt;
};

struct Answer {
  bool ok = true;
  json value;                                      // when ok and text is empty
  std::string error;                               // when !ok
  std::string text;                                // when ok: the answer as JSON text, sent in place of value
  std::shared_ptr<void> hold = nullptr;            // the text's, released with the answer
  std::optional<std::string> body = std::nullopt;  // when ok and text is an object: its "body", sent beside it
};

class Reply {
 public:
  using Sink = std::function<void(Answer)>;

  explicit Reply(Sink sink);

  void ok(json value = nullptr) const;
  void ok(JsonText text) const;
  void fail(std::string message) const;
  void finish(Result<json> result) const;
  void finish(Result<JsonText> result) const;
  // Passes on another call's answer as it is.
  void forward(Answer answer) const;
  bool answered() const;

  // A call whose every Reply copy is dropped unanswered still gets an answer,
  // so the page's promise never hangs.
  static constexpr const char* kDroppedText = "The host dropped this call without an answer.";

 private:
  struct State {
    std::atomic<bool> done{false};
    Sink sink;
    ~State();
    void deliver(Answer answer);
  };
  std::shared_ptr<State> state_;
};

}  // namespace kestrova::shell
