#include "answer.h"

#include "shell/core/json_text.h"
#include "shell/core/utf8.h"

namespace kestrova::plugins::http {

namespace {

std::string dump(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

Result<WrittenAnswer> write_answer(AnswerParts parts, std::string_view shown_origin, std::size_t limit) {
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
  std::size_t body_size = raw ? parts.body.size() : shell::valid_utf8_size(parts.body);
  std::string headers = parts.headers ? dump(*parts.headers) : "{}";
  std::string url = dump(nlohmann::json(shell::to_valid_utf8(parts.url)));
  std::size_t head_size = headers.size() + url.size() + 64;
  if (body_size + head_size > limit) {
    return make_error("The answer of " + std::string(shown_origin) + " is larger than " + std::to_string(limit >> 20) +
                      " MiB as the page reads it; it was not read.");
  }
  WrittenAnswer out;
  std::string& text = out.text;
  text.reserve(head_size + (raw ? body_size : 0));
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
    out.body = shell::to_valid_utf8(std::move(parts.body));
  }
  text += "}";
  return out;
}

}  // namespace kestrova::plugins::http
