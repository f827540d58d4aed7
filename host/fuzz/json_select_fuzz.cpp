// libFuzzer target: the JSON select writer. Whatever text a row holds, an
// answer it gives must be JSON text the page's parser takes whole: it parses,
// and holds no NUL byte or byte-order mark.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "page_json.h"
#include "plugins/sql/connection.h"

using kestrova::plugins::sql::SqlConnection;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static auto connection = SqlConnection::open(":memory:");
  if (!connection) std::abort();
  // Bound as text of the given length: every byte, NUL and broken UTF-8 among them, reaches the writer.
  nlohmann::json values = nlohmann::json::array();
  values.push_back(std::string(reinterpret_cast<const char*>(data), size));
  for (const char* query : {"select cast($1 as text)", "select cast($1 as text) union all select '[1]'"}) {
    auto answer = (*connection)->select_json(query, values);
    if (!answer) continue;
    const std::string& text = answer->text;
    if (!kestrova::fuzz::page_parses(text) || text.front() != '[' || text.back() != ']') std::abort();
  }
  return 0;
}
