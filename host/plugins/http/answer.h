#pragma once
// The text of an http:fetch answer, as the page parses it, and its body as
// text, which crosses beside it unescaped (escapes would make a body of
// control bytes six times larger). Written on the HTTP thread and sized
// before it is built: an answer counts by what crosses to the page, so one
// past the limit is refused before anything is copied.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/core/result.h"

namespace kestrova::plugins::http {

struct AnswerParts {
  long status = 0;
  std::string_view url;
  const nlohmann::json* headers = nullptr;  // an object of texts
  std::string body;                         // taken by the written answer
  // With a JSON media type: a body that parses goes in as it is, as "json".
  bool read_json = false;
  bool json_type = false;
};

struct WrittenAnswer {
  std::string text;                 // {"status":…,"url":…,"headers":…} or with "json":…
  std::optional<std::string> body;  // the answer's "body", valid UTF-8, unless "json" holds it
  std::size_t size() const { return text.size() + (body ? body->size() : 0); }
};

// The answer, or a sentence naming `shown_origin` when it would come to more
// than `limit` bytes or its JSON body holds what the page's parser refuses.
Result<WrittenAnswer> write_answer(AnswerParts parts, std::string_view shown_origin, std::size_t limit);

}  // namespace kestrova::plugins::http
