/*
 * Holds the rules of the page channel without touching a web view. A random key is written into
 * the injected script; messages coming back are first decoded from text, then accepted only with
 * that key and from the app's own page, which yields a command name and an argument object. Events
 * go the other way as a script call carrying the same kind of key. Navigation is decided
 * separately, from the list of own origins.
 */
#include "bridge.h"

#include "shell/core/hex.h"
#include "shell/core/utf8.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace kestrova::shell {

extern const std::string_view kBridgeTemplate;

namespace {
void replace_all(std::string& text, std::string_view from, const std::string& to) {
  // Moves past the inserted text, so a value that itself contains the placeholder is not expanded
  // again.
  for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size()) {
    text.replace(pos, from.size(), to);
  }
}

// Bytes that are not UTF-8 become replacement characters; the library's default would throw.
std::string dump(const nlohmann::json& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }
}  // namespace

std::string random_bridge_key() {
  unsigned char bytes[32];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    // The call may deliver fewer bytes than asked or be interrupted by a signal, so it is repeated
    // until all 32 are there. Any other failure throws, and no partly filled key is returned.
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("the system's random source failed");
    got += static_cast<std::size_t>(n);
  }
  static const char* hex = "0123456789abcdef";
  std::string key;
  for (unsigned char b : bytes) {
    key += hex[b >> 4];
    key += hex[b & 15];
  }
  return key;
}

std::string bridge_script(const std::string& key, const std::vector<std::string>& origins, bool automation) {
  std::string script(kBridgeTemplate);
  // The key goes in bare, since the template supplies the quotes around it and hex digits need no
  // escaping. The origins go in as a JSON array with quotes of their own.
  replace_all(script, "%%KESTROVA_KEY%%", key);
  replace_all(script, "%%KESTROVA_ORIGINS%%", dump(origins));
  replace_all(script, "%%KESTROVA_AUTOMATION%%", automation ? "on" : "off");
  return script;
}

std::string user_script_pattern(const std::string& origin) {
  std::string pattern = origin;
  auto host_start = pattern.find("://");
  if (host_start != std::string::npos) {
    auto port = pattern.find(':', host_start + 3);
    if (port != std::string::npos) pattern.resize(port);
  }
  return pattern + "/*";
}

namespace {

// The code unit of a "\uXXXX" escape at text[i] (the backslash), or -1.
long escape_unit(std::string_view text, std::size_t i) {
  // The length is tested first, so callers may pass an index beyond the end, as the look at a
  // possible second half does.
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  long v = 0;
  for (std::size_t k = 2; k < 6; ++k) {
    int h = hex_value(text[i + k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// UTF-16 writes a character above U+FFFF as a high unit followed directly by a low one; either
// alone is no character. The -1 of escape_unit is in neither range.
bool is_high(long u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(long u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

void wipe_json(nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::string: {
      auto& text = value.get_ref<std::string&>();
      // Unlike a plain memset before release, this call is not optimised away.
      if (!text.empty()) explicit_bzero(text.data(), text.size());
      break;
    }
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      value = 0;
      break;
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::object:
      for (auto& item : value) wipe_json(item);
      break;
    default:
      break;
  }
}

Result<nlohmann::json> decode_page_message(std::string_view raw) {
  // Every copy of the text may hold the vault password or a token.
  struct Wiped {
    std::string& text;
    // Runs on each return path, including the refusals, and works on the string's final buffer
    // because it holds a reference.
    ~Wiped() {
      if (!text.empty()) explicit_bzero(text.data(), text.size());
    }
  };
  // Copied only when some bytes must be replaced: a batch of rows is large.
  std::string valid;
  Wiped wiped_valid{valid};
  std::string_view text = raw;
  if (!is_valid_utf8(raw)) {
    valid = to_valid_utf8(raw);
    text = valid;
  }
  // One pass checks the nesting and finds the first escaped surrogate; the
  // text is rewritten only from there on, and only when there is one.
  std::string out;
  Wiped wiped_out{out};
  std::size_t copied = 0;  // text before this is in `out` already, once rewriting began
  bool rewriting = false;
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '"') {
        in_string = false;
      } else if (c == '\\') {
        long unit = escape_unit(text, i);
        if (unit >= 0 && (is_high(unit) || is_low(unit))) {
          long next = escape_unit(text, i + 6);
          if (is_high(unit) && is_low(next)) {
            i += 11;
          } else {
            if (!rewriting) {
              rewriting = true;
              // The replacement is six characters long like the escape it stands for, so the text
              // never outgrows this space. Growth would move it and leave an old copy that Wiped
              // cannot reach.
              out.reserve(text.size());
            }
            out.append(text.substr(copied, i - copied));
            out += "\\ufffd";  // an unpaired surrogate
            i += 5;
            copied = i + 1;
          }
          continue;
        }
        if (i + 1 < text.size()) ++i;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // 128 open levels pass and the 129th is refused, before the parser builds anything.
      if (++depth > kMaxMessageDepth) {
        return make_error("The page's message nests deeper than " + std::to_string(kMaxMessageDepth) +
                          " levels and was refused.");
      }
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  if (rewriting) {
    // The text behind the last repair has not been copied yet. The view may move to "out" only
    // after this append.
    out.append(text.substr(std::min(copied, text.size())));
    text = out;
  }
  // The last argument turns exceptions off; bad text gives a discarded value instead.
  auto message = nlohmann::json::parse(text, nullptr, false);
  if (message.is_discarded()) return make_error(kUndecodableMessageText);
  return message;
}

Result<PageCall> accept_page_message(const nlohmann::json& message, std::string_view key, bool from_own_page) {
  nlohmann::json copy = message;
  // The move selects the other overload; without it the call would choose this one again and
  // recurse without end.
  return accept_page_message(std::move(copy), key, from_own_page);
}

Result<PageCall> accept_page_message(nlohmann::json&& message, std::string_view key, bool from_own_page) {
  // Origin and key come before the other checks, so a sender without the key gets the same general
  // refusal whatever else is wrong.
  if (!from_own_page || !message.is_object()) return make_error(kRefusedMessageText);
  auto k = message.find("key");
  if (k == message.end() || !k->is_string() || !same_key(k->get_ref<const std::string&>(), key)) {
    return make_error(kRefusedMessageText);
  }
  auto name = message.find("name");
  if (name == message.end() || !name->is_string()) return make_error("A host call needs a command name.");
  // Starts with an empty object, which is what missing or null arguments leave in place.
  PageCall call{name->get<std::string>(), nlohmann::json::object()};
  if (auto a = message.find("args"); a != message.end() && !a->is_null()) {
    if (!a->is_object()) return make_error("The arguments of " + call.name + " must be one object.");
    call.args = std::move(*a);
  }
  return call;
}

std::string event_dispatch_script(const std::string& key, const std::string& event,
                                  const std::set<std::uint64_t>& ids) {
  // Made an array at once so that no ids give "[]" and not "null". The set delivers them ascending
  // and without duplicates.
  nlohmann::json list = nlohmann::json::array();
  for (auto id : ids) list.push_back(id);
  // The leading test makes the call do nothing on a page where the function is not defined. Key
  // and event are written as JSON strings, so quotes in them cannot end the argument.
  return "window.__KESTROVA_SHELL_DISPATCH__ && window.__KESTROVA_SHELL_DISPATCH__(" + dump(key) + ", " + dump(event) +
         ", " + dump(list) + ");";
}

bool is_own_uri(std::string_view uri, const std::vector<std::string>& origins) {
  for (const auto& o : origins) {
    if (uri == o) return true;
    if (uri.size() > o.size() && uri.starts_with(o) && uri[o.size()] == '/') return true;
  }
  return false;
}

NavigationVerdict decide_navigation(std::string_view uri, bool new_window, bool user_gesture,
                                    const std::vector<std::string>& origins) {
  NavigationVerdict v;
  if (!new_window && is_own_uri(uri, origins)) {
    v.allow = true;
    return v;
  }
  bool web_or_mail = uri.starts_with("https://") || uri.starts_with("http://") || uri.starts_with("mailto:") ||
                     uri.starts_with("tel:");
  // An own address can get here through a new window request. With a dev server it is an http
  // address, so it is excluded by name to keep it from the opener.
  v.open_externally = web_or_mail && user_gesture && !is_own_uri(uri, origins);
  return v;
}

bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Collects the differences without leaving early, so the time does not tell where the first one
  // is.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace kestrova::shell
