// libFuzzer target: the HTTP answer writer. The first byte picks readJson and
// the media type, the rest is the body. An answer it writes must be JSON text
// the page's parser takes whole, within the limit, with the status and the
// body (as text or as the JSON it holds) in it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "page_json.h"
#include "plugins/http/answer.h"
#include "shell/core/utf8.h"

using kestrova::plugins::http::AnswerParts;
using kestrova::plugins::http::write_answer;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const nlohmann::json headers = {{"content-type", "application/json"}, {"etag", "\"v1\""}};
  std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  AnswerParts parts{.status = 200,
                    .url = "https://api.github.com/repos/a/b",
                    .headers = &headers,
                    .body = body,
                    .read_json = (data[0] & 1) != 0,
                    .json_type = (data[0] & 2) != 0};
  // A small limit, so the fuzzer meets the refusal too.
  const std::size_t limit = (data[0] & 4) ? 256 : 1u << 20;
  auto text = write_answer(parts, "https://api.github.com", limit);
  if (!text) return 0;
  if (text->size() > limit) std::abort();
  if (!kestrova::fuzz::page_parses(*text)) std::abort();
  // The body goes in whole: as the JSON it is, or as the text it is.
  if (text->rfind(R"({"status":200,"url":"https://api.github.com/repos/a/b","headers":)", 0) != 0) std::abort();
  auto answer = nlohmann::json::parse(*text, nullptr, false);
  if (!answer.is_discarded() && !answer.contains("json") &&
      answer.value("body", nlohmann::json()) != kestrova::shell::to_valid_utf8(body)) {
    std::abort();
  }
  return 0;
}
