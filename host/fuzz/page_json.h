#pragma once
// The fuzz targets' stand-in for the page's parser (JSON.parse): nlohmann's
// reader, refusing a NUL byte and a byte-order mark as JSON.parse does, except
// that a number beyond a double's range, which JSON.parse reads as Infinity
// and nlohmann refuses, counts as read.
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

inline bool page_parses(const std::string& text) {
  if (shell::json_text_flaw(text) != shell::JsonTextFlaw::none) return false;
  PageJsonSax sax;
  return nlohmann::json::sax_parse(text, &sax) || sax.out_of_range;
}

}  // namespace kestrova::fuzz
