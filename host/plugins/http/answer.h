#pragma once
// The text of an http:fetch answer, as the page parses it. Written on the HTTP
// thread and sized before it is built: an answer counts by what crosses to the
// page (escapes included), so a body of control bytes, which its escapes make
// six times larger, is refused before anything is escaped or copied.
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/core/result.h"

namespace kestrova::plugins::http {

struct AnswerParts {
  long status = 0;
  std::string_view url;
  const nlohmann::json* headers = nullptr;  // an object of texts
  std::string_view body;
  // With a JSON media type: a body that parses goes in as it is, as "json".
  bool read_json = false;
  bool json_type = false;
};

// {"status":…,"url":…,"headers":…,"body":…} (or "json" in place of "body"),
// or a sentence naming `shown_origin` when the answer would come to more than
// `limit` bytes or its JSON body holds what the page's parser refuses.
Result<std::string> write_answer(const AnswerParts& parts, std::string_view shown_origin, std::size_t limit);

}  // namespace kestrova::plugins::http
