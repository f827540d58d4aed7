#pragma once
// The fuzz targets' stand-in for the page's parser (JSON.parse): nlohmann's
// reader, refusing a NUL byte and a byte-order mark as JSON.parse does, except
// that a number beyond a double's range, which JSON.parse reads as Infinity
// and nlohmann refuses, counts as read, and so does an escaped lone surrogate
// ("\ud800"), which JSON.parse reads as that one UTF-16 unit.
#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/core/json_text.h"

namespace kestrova::fuzz {

class PageJsonSax : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
    out_of_range = error.id == 406;
    return false;
  }
  bool out_of_range = false;
};

// The UTF-16 unit of the four hexadecimal digits at `at`, or -1.
inline int escaped_unit(const std::string& text, std::size_t at) {
  if (at + 4 > text.size()) return -1;
  int unit = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    char c = text[i];
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

// The text with each escape of a lone surrogate written as "\ufffd" (of the
// same length), so nlohmann reads what JSON.parse reads; a pair stays.
inline std::string lone_surrogates_replaced(std::string text) {
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!in_string) {
      in_string = text[i] == '"';
      continue;
    }
    if (text[i] == '"') {
      in_string = false;
      continue;
    }
    if (text[i] != '\\' || i + 1 >= text.size()) continue;
    if (text[i + 1] != 'u') {
      ++i;  // the escaped character
      continue;
    }
    int unit = escaped_unit(text, i + 2);
    if (unit < 0) continue;  // nlohmann refuses it, as JSON.parse does
    bool high = unit >= 0xD800 && unit <= 0xDBFF;
    if (high && i + 7 < text.size() && text[i + 6] == '\\' && text[i + 7] == 'u') {
      int low = escaped_unit(text, i + 8);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        i += 11;
        continue;
      }
    }
    if (unit >= 0xD800 && unit <= 0xDFFF) text.replace(i + 2, 4, "fffd");
    i += 5;
  }
  return text;
}

inline bool page_parses(const std::string& text) {
  if (shell::json_text_flaw(text) != shell::JsonTextFlaw::none) return false;
  PageJsonSax sax;
  return nlohmann::json::sax_parse(lone_surrogates_replaced(text), &sax) || sax.out_of_range;
}

}  // namespace kestrova::fuzz
