#include "answer.h"

#include "shell/core/json_text.h"
#include "shell/core/utf8.h"

namespace kestrova::plugins::http {

namespace {

std::string dump(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

Result<std::string> write_answer(const AnswerParts& parts, std::string_view shown_origin, std::size_t limit) {
  bool raw = false;
  if (parts.read_json && parts.json_type && !parts.body.empty()) {
    // Checked before accept, which stops at a NUL and skips a byte-order mark.
    auto flaw = shell::json_text_flaw(parts.body);
    if (flaw != shell::JsonTextFlaw::none) {
      return make_error("The answer of " + std::string(shown_origin) + " " +
                        std::string(shell::json_text_flaw_text(flaw)) + "; it was not read.");
    }
    raw = nlohmann::json::accept(parts.body);
  }
  std::size_t body_size = raw ? parts.body.size() : shell::json_string_size(parts.body);
  std::string headers = parts.headers ? dump(*parts.headers) : "{}";
  std::string url = dump(nlohmann::json(shell::to_valid_utf8(parts.url)));
  std::size_t size = body_size + headers.size() + url.size() + 64;
  if (size > limit) {
    return make_error("The answer of " + std::string(shown_origin) + " is larger than " + std::to_string(limit >> 20) +
                      " MiB as the page reads it; it was not read.");
  }
  std::string text;
  text.reserve(size);
  text += R"({"status":)";
  text += std::to_string(parts.status);
  text += R"(,"url":)";
  text += url;
  text += R"(,"headers":)";
  text += headers;
  if (raw) {
    text += R"(,"json":)";
    text += parts.body;
  } else {
    text += R"(,"body":)";
    shell::append_json_string(text, parts.body);
  }
  text += "}";
  return text;
}

}  // namespace kestrova::plugins::http
