#pragma once
// Decoding of a call's JSON argument object, key by key. Every failure names
// the call and the key, so the page sees which argument was wrong.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "result.h"

namespace kestrova::shell {

using json = nlohmann::json;

// "Invalid argument `key` for `name`: <why>"
std::string invalid_argument_text(std::string_view call, std::string_view key, std::string_view why);

class Args {
 public:
  Args(std::string_view call, const json& args) : call_(call), args_(args) {}
  // Arguments lent for keeps: take() moves values out of them.
  static Args lent(std::string_view call, json& args) {
    Args a(call, args);
    a.lent_ = &args;
    return a;
  }

  Result<std::string> required_string(std::string_view key) const;
  Result<bool> required_bool(std::string_view key) const;
  Result<std::int64_t> required_int(std::string_view key) const;
  Result<std::vector<std::string>> required_string_list(std::string_view key) const;
  Result<const json*> required(std::string_view key) const;

  // Missing or null count as absent.
  Result<std::optional<std::string>> optional_string(std::string_view key) const;
  Result<std::optional<bool>> optional_bool(std::string_view key) const;
  Result<std::optional<std::int64_t>> optional_int(std::string_view key) const;
  Result<std::optional<std::vector<std::string>>> optional_string_list(std::string_view key) const;

  // Texts that name files: one holding a NUL byte is refused, since the
  // system would read the name only up to it (a file other than the one checked).
  Result<std::string> required_path(std::string_view key) const;
  Result<std::vector<std::string>> required_path_list(std::string_view key) const;

  // The call's name, as registered.
  std::string_view name() const { return call_; }
  const json* find(std::string_view key) const;  // nullptr when missing or null
  // The value for a job that keeps it (null when missing): moved out of lent
  // arguments, which a large batch of statements is worth, else copied.
  json take(std::string_view key) const;
  // The whole argument object, for bodies that read it themselves.
  const json& raw() const { return args_; }
  Error invalid(std::string_view key, std::string_view why) const;

 private:
  std::string_view call_;
  const json& args_;
  json* lent_ = nullptr;
};

}  // namespace kestrova::shell
