#pragma once
// Texts from outside (database rows, a child's output) may hold bytes that are
// not UTF-8; an answer must still be writable as JSON. Each byte of a broken
// sequence becomes one U+FFFD.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace kestrova::shell {

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// The length of the UTF-8 sequence at in[i], or 0 when it is broken there.
inline std::size_t utf8_sequence_length(std::string_view in, std::size_t i) {
  unsigned char c = static_cast<unsigned char>(in[i]);
  std::size_t len = 0;
  std::uint32_t cp = 0;
  if (c < 0x80) {
    return 1;
  } else if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + len > in.size()) return 0;
  for (std::size_t j = 1; j < len; ++j) {
    unsigned char cc = static_cast<unsigned char>(in[i + j]);
    if ((cc & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
  if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
    return 0;
  }
  return len;
}

// The length of the plain ASCII run at the start of `in`, eight bytes at a time.
inline std::size_t ascii_prefix_length(std::string_view in) {
  std::size_t i = 0;
  for (; i + 8 <= in.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, in.data() + i, 8);
    if (word & 0x8080808080808080ULL) break;
  }
  while (i < in.size() && static_cast<unsigned char>(in[i]) < 0x80) ++i;
  return i;
}

inline bool is_valid_utf8(std::string_view in) {
  std::size_t i = ascii_prefix_length(in);
  while (i < in.size()) {
    std::size_t len = utf8_sequence_length(in, i);
    if (len == 0) return false;
    i += len;
    i += ascii_prefix_length(in.substr(i));
  }
  return true;
}

inline std::string to_valid_utf8(std::string_view in) {
  if (is_valid_utf8(in)) return std::string(in);
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    std::size_t len = utf8_sequence_length(in, i);
    if (len > 0) {
      out.append(in.substr(i, len));
      i += len;
    } else {
      out.append(kReplacementCharacter);
      ++i;
    }
  }
  return out;
}

// The length to_valid_utf8 gives `in`, without writing it.
inline std::size_t valid_utf8_size(std::string_view in) {
  std::size_t size = 0;
  std::size_t i = 0;
  while (i < in.size()) {
    std::size_t ascii = ascii_prefix_length(in.substr(i));
    size += ascii;
    i += ascii;
    if (i == in.size()) break;
    std::size_t len = utf8_sequence_length(in, i);
    size += len > 0 ? len : kReplacementCharacter.size();
    i += len > 0 ? len : 1;
  }
  return size;
}

// As above, keeping the text itself when it is already UTF-8.
inline std::string to_valid_utf8(std::string&& in) {
  if (is_valid_utf8(in)) return std::move(in);
  return to_valid_utf8(std::string_view(in));
}

// Appends `in` as a JSON string literal, quotes included, with broken UTF-8
// replaced as above.
inline void append_json_string(std::string& out, std::string_view in) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t i = 0;
  std::size_t run = 0;  // start of the bytes not yet copied
  auto flush = [&] { out.append(in.substr(run, i - run)); };
  while (i < in.size()) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      std::size_t len = utf8_sequence_length(in, i);
      if (len > 0) {
        i += len;
        continue;
      }
      flush();
      out.append(kReplacementCharacter);
      run = ++i;
      continue;
    }
    flush();
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default:
        out.append("\\u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
    run = ++i;
  }
  flush();
  out.push_back('"');
}

// The length append_json_string gives `in`, quotes included, without writing
// it: what an answer will come to is known before it is built.
inline std::size_t json_string_size(std::string_view in) {
  std::size_t size = 2;
  std::size_t i = 0;
  while (i < in.size()) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    if (c >= 0x80) {
      std::size_t len = utf8_sequence_length(in, i);
      size += len > 0 ? len : kReplacementCharacter.size();
      i += len > 0 ? len : 1;
      continue;
    }
    if (c == '"' || c == '\\' || c == '\n' || c == '\r' || c == '\t') {
      size += 2;
    } else {
      size += c < 0x20 ? 6 : 1;
    }
    ++i;
  }
  return size;
}

}  // namespace kestrova::shell
