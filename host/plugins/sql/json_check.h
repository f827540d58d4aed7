#pragma once
// One pass over a JSON select's value: strict JSON text (RFC 8259) in UTF-8,
// as the page's parser takes it. Cheaper than asking SQLite's json_valid,
// which builds a tree of the value, then scanning it again for UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "shell/core/utf8.h"

namespace kestrova::plugins::sql {

// As deep as SQLite's own reader goes.
inline constexpr std::size_t kMaxJsonDepth = 2000;

namespace json_check_detail {

inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Whether eight bytes of a text are all plain: printable ASCII, neither quote
// nor backslash. Most of a value is such text, skipped a word at a time.
inline bool plain_word(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
  auto has_zero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
  std::uint64_t control = (w - ones * 0x20) & ~w & highs;
  return !(control | has_zero(w ^ (ones * '"')) | has_zero(w ^ (ones * '\\')) | (w & highs));
}

struct Reader {
  const char* p;
  const char* end;

  void skip_space() {
    while (p < end && is_space(*p)) ++p;
  }

  // At the opening quote.
  bool string() {
    ++p;
    while (p < end) {
      for (std::uint64_t w; end - p >= 8; p += 8) {
        std::memcpy(&w, p, 8);
        if (!plain_word(w)) break;
      }
      if (p >= end) break;
      auto c = static_cast<unsigned char>(*p);
      if (c == '"') {
        ++p;
        return true;
      }
      if (c == '\\') {
        if (++p >= end) return false;
        char e = *p;
        if (e == 'u') {
          if (end - p < 5 || !is_hex(p[1]) || !is_hex(p[2]) || !is_hex(p[3]) || !is_hex(p[4])) return false;
          p += 5;
        } else if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
          ++p;
        } else {
          return false;
        }
        continue;
      }
      if (c < 0x20) return false;
      if (c < 0x80) {
        ++p;
        continue;
      }
      std::size_t len = shell::utf8_sequence_length(std::string_view(p, static_cast<std::size_t>(end - p)), 0);
      if (len == 0) return false;
      p += len;
    }
    return false;
  }

  bool digits() {
    if (p >= end || !is_digit(*p)) return false;
    while (p < end && is_digit(*p)) ++p;
    return true;
  }

  bool number() {
    if (p < end && *p == '-') ++p;
    if (p >= end) return false;
    if (*p == '0') {
      ++p;
    } else if (!digits()) {
      return false;
    }
    if (p < end && *p == '.') {
      ++p;
      if (!digits()) return false;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
      ++p;
      if (p < end && (*p == '+' || *p == '-')) ++p;
      if (!digits()) return false;
    }
    return true;
  }

  bool word(std::string_view w) {
    if (static_cast<std::size_t>(end - p) < w.size() || std::string_view(p, w.size()) != w) return false;
    p += w.size();
    return true;
  }

  // A scalar, or the opening of an array or object (left to the caller).
  bool scalar() {
    switch (*p) {
      case '"':
        return string();
      case 't':
        return word("true");
      case 'f':
        return word("false");
      case 'n':
        return word("null");
      default:
        return number();
    }
  }

  // An object's key and its colon, with the space after.
  bool key() {
    if (p >= end || *p != '"' || !string()) return false;
    skip_space();
    if (p >= end || *p != ':') return false;
    ++p;
    skip_space();
    return true;
  }
};

}  // namespace json_check_detail

inline bool is_json_text(std::string_view text) {
  json_check_detail::Reader r{text.data(), text.data() + text.size()};
  char open[kMaxJsonDepth];
  std::size_t depth = 0;
  r.skip_space();
  for (;;) {
    // A value.
    if (r.p >= r.end) return false;
    char c = *r.p;
    if (c == '[' || c == '{') {
      if (depth == kMaxJsonDepth) return false;
      open[depth++] = c;
      ++r.p;
      r.skip_space();
      if (r.p < r.end && *r.p == (c == '[' ? ']' : '}')) {
        ++r.p;
        --depth;
      } else {
        if (c == '{' && !r.key()) return false;
        continue;
      }
    } else if (!r.scalar()) {
      return false;
    }
    // After a value: the next one in its container, or the containers' ends.
    for (;;) {
      r.skip_space();
      if (depth == 0) return r.p == r.end;
      if (r.p >= r.end) return false;
      char inner = open[depth - 1];
      if (*r.p == ',') {
        ++r.p;
        r.skip_space();
        if (inner == '{' && !r.key()) return false;
        break;
      }
      if (*r.p != (inner == '[' ? ']' : '}')) return false;
      ++r.p;
      --depth;
    }
  }
}

}  // namespace kestrova::plugins::sql
