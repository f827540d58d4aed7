#pragma once
// JSON text handed to the page as it is (a JSON select's values, a JSON
// answer's body) is read by the web view's own parser, which is stricter than
// SQLite's json_valid and nlohmann's accept: both stop at a NUL byte and skip
// a leading byte-order mark, so "[1]\0junk" passes them and then fails the
// whole answer in the page. Such a text is refused with its own sentence.
#include <string_view>

namespace kestrova::shell {

enum class JsonTextFlaw { none, nul_byte, byte_order_mark };

inline JsonTextFlaw json_text_flaw(std::string_view text) {
  // A NUL is never JSON: inside a string it must be escaped.
  if (text.find('\0') != std::string_view::npos) return JsonTextFlaw::nul_byte;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return JsonTextFlaw::byte_order_mark;
  return JsonTextFlaw::none;
}

// "holds a NUL byte" / "starts with a byte-order mark", for a sentence.
inline std::string_view json_text_flaw_text(JsonTextFlaw flaw) {
  return flaw == JsonTextFlaw::nul_byte ? "holds a NUL byte, which JSON text cannot hold"
                                        : "starts with a byte-order mark, which JSON text may not carry";
}

}  // namespace kestrova::shell
