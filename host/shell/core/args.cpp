/*
 * Decodes single values out of a call's argument object and words the errors for those that do not
 * fit. The typed readers go through find, which treats a missing key and a null one the same, and
 * then check the JSON type before converting. The optional readers test for absence first and hand
 * the rest to their required counterparts, so both accept the same values. take is the one method
 * that can change the arguments.
 */
#include "args.h"

namespace kestrova::shell {

std::string invalid_argument_text(std::string_view call, std::string_view key, std::string_view why) {
  std::string text = "Invalid argument `";
  text += key;
  text += "` for `";
  text += call;
  text += "`: ";
  text += why;
  return text;
}

// The pointer leads into the caller's document and is good only while that document lives and the
// value stays in place. Arguments that are not an object count as having no keys, so a required
// value is then reported as missing.
const json* Args::find(std::string_view key) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(std::string(key));
  if (it == args_.end() || it->is_null()) return nullptr;
  return &*it;
}

// Although const, this changes lent arguments through lent_.
json Args::take(std::string_view key) const {
  if (!lent_) {
    const json* value = find(key);
    return value ? *value : json();
  }
  if (!lent_->is_object()) return json();
  auto it = lent_->find(std::string(key));
  if (it == lent_->end()) return json();
  // The move leaves null in the slot while the key stays, so a second take, or a find, of the same
  // key sees it as absent.
  return std::move(*it);
}

Error Args::invalid(std::string_view key, std::string_view why) const {
  return make_error(invalid_argument_text(call_, key, why));
}

Result<const json*> Args::required(std::string_view key) const {
  const json* v = find(key);
  if (!v) return invalid(key, "a required value is missing");
  return v;
}

Result<std::string> Args::required_string(std::string_view key) const {
  const json* v = find(key);
  if (!v) return invalid(key, "a required text is missing");
  if (!v->is_string()) return invalid(key, "expected a text");
  return v->get<std::string>();
}

Result<bool> Args::required_bool(std::string_view key) const {
  const json* v = find(key);
  if (!v) return invalid(key, "a required boolean is missing");
  if (!v->is_boolean()) return invalid(key, "expected a boolean");
  return v->get<bool>();
}

Result<std::int64_t> Args::required_int(std::string_view key) const {
  const json* v = find(key);
  if (!v) return invalid(key, "a required integer is missing");
  // This test comes first because is_number_integer is also true for unsigned values.
  // 9223372036854775807 still fits; 9223372036854775808 is refused here instead of turning
  // negative in the cast. A value such as -1 takes the signed path below, and 3.0 is refused there
  // as a floating-point number.
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return invalid(key, "the integer is too large");
    return static_cast<std::int64_t>(u);
  }
  if (!v->is_number_integer()) return invalid(key, "expected an integer");
  return v->get<std::int64_t>();
}

Result<std::vector<std::string>> Args::required_string_list(std::string_view key) const {
  const json* v = find(key);
  if (!v) return invalid(key, "a required list of texts is missing");
  if (!v->is_array()) return invalid(key, "expected a list of texts");
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const auto& e : *v) {
    // One element of another type refuses the whole list; an empty list is valid.
    if (!e.is_string()) return invalid(key, "expected a list of texts");
    out.push_back(e.get<std::string>());
  }
  return out;
}

namespace {

constexpr std::string_view kNulInPath = "a path holds no NUL character";

// A JSON text can carry a NUL, and std::string keeps it, so the search covers the full length and
// does not stop at the first one.
bool has_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

}  // namespace

Result<std::string> Args::required_path(std::string_view key) const {
  auto path = KESTROVA_TRY(required_string(key));
  if (has_nul(path)) return invalid(key, kNulInPath);
  return path;
}

Result<std::vector<std::string>> Args::required_path_list(std::string_view key) const {
  auto paths = KESTROVA_TRY(required_string_list(key));
  for (const auto& path : paths) {
    if (has_nul(path)) return invalid(key, kNulInPath);
  }
  return paths;
}

Result<std::optional<std::string>> Args::optional_string(std::string_view key) const {
  // Without this test an absent key would come back as an error from required_string. A key that
  // is present with the wrong type still fails.
  if (!find(key)) return std::optional<std::string>{};
  auto r = KESTROVA_TRY(required_string(key));
  return std::optional<std::string>{std::move(r)};
}

Result<std::optional<bool>> Args::optional_bool(std::string_view key) const {
  if (!find(key)) return std::optional<bool>{};
  auto r = KESTROVA_TRY(required_bool(key));
  return std::optional<bool>{r};
}

Result<std::optional<std::int64_t>> Args::optional_int(std::string_view key) const {
  if (!find(key)) return std::optional<std::int64_t>{};
  auto r = KESTROVA_TRY(required_int(key));
  return std::optional<std::int64_t>{r};
}

Result<std::optional<std::vector<std::string>>> Args::optional_string_list(std::string_view key) const {
  if (!find(key)) return std::optional<std::vector<std::string>>{};
  auto r = KESTROVA_TRY(required_string_list(key));
  return std::optional<std::vector<std::string>>{std::move(r)};
}

}  // namespace kestrova::shell
