// libFuzzer target: the HTTP answer writer. The first byte picks readJson and
// the media type, the rest is the body. An answer it writes must be JSON text
// the page's parser takes whole, within the limit, with the status in it and
// the body either as the JSON it holds or beside it as valid UTF-8.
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
  auto written = write_answer(std::move(parts), "https://api.github.com", limit);
  if (!written) return 0;
  if (written->size() > limit) std::abort();
  const std::string& text = written->text;
  if (!kestrova::fuzz::page_parses(text)) std::abort();
  if (text.rfind(R"({"status":200,"url":"https://api.github.com/repos/a/b","headers":)", 0) != 0) std::abort();
  auto answer = nlohmann::json::parse(text, nullptr, false);
  if (answer.is_discarded()) return 0;
  // The body goes whole: as the JSON it is, or beside the text as the text it is.
  if (answer.contains("json") == written->body.has_value()) std::abort();
  if (written->body && *written->body != kestrova::shell::to_valid_utf8(std::string_view(body))) std::abort();
  if (written->body && !kestrova::shell::is_valid_utf8(*written->body)) std::abort();
  return 0;
}
