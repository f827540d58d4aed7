/*
 * Binds JSON values to a prepared SQLite statement by the number in each placeholder's name, not
 * by its position. The two bind_values forms differ only in how they find value k; bind_each walks
 * the slots, dollar_index reads the number and bind_value picks the SQLite type. Strings are bound
 * without a copy, so the values must stay unchanged until the statement has run and is unbound.
 */
#include "binding.h"

#include <sqlite3.h>

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace kestrova::plugins::sql {

namespace {

using json = nlohmann::json;

// "$k" with k = 1, 2, ... -> k; 0 for every other form.
std::size_t dollar_index(const char* name) {
  // Refuses "$0" and "$01" here; "$1a" and numbers too large for size_t fail the check after
  // from_chars. 0 is free to mean "no index" because numbering starts at 1.
  if (!name || name[0] != '$' || name[1] == '\0' || name[1] == '0') return 0;
  std::string_view digits(name + 1);
  std::size_t k = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), k);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return 0;
  return k;
}

Status bind_value(sqlite3* db, sqlite3_stmt* stmt, int slot, const json& v) {
  int rc = SQLITE_OK;
  switch (v.type()) {
    case json::value_t::null:
      rc = sqlite3_bind_null(stmt, slot);
      break;
    case json::value_t::boolean:
      rc = sqlite3_bind_int64(stmt, slot, v.get<bool>() ? 1 : 0);
      break;
    case json::value_t::number_integer:
      rc = sqlite3_bind_int64(stmt, slot, v.get<std::int64_t>());
      break;
    case json::value_t::number_unsigned: {
      auto u = v.get<std::uint64_t>();
      // SQLite integers are signed 64-bit, so a larger number such as 2^63 goes in as a double and
      // may lose its last digits.
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        rc = sqlite3_bind_int64(stmt, slot, static_cast<std::int64_t>(u));
      } else {
        rc = sqlite3_bind_double(stmt, slot, static_cast<double>(u));
      }
      break;
    }
    case json::value_t::number_float:
      rc = sqlite3_bind_double(stmt, slot, v.get<double>());
      break;
    case json::value_t::string: {
      // The values outlive the statement's run, and its lease unbinds them.
      const auto& s = v.get_ref<const std::string&>();
      rc = sqlite3_bind_text64(stmt, slot, s.data(), s.size(), SQLITE_STATIC, SQLITE_UTF8);
      break;
    }
    default: {
      // Arrays and objects travel as their JSON text.
      std::string text = v.dump(-1, ' ', false, json::error_handler_t::replace);
      // text ends with this block, so SQLITE_TRANSIENT makes SQLite take its own copy.
      rc = sqlite3_bind_text64(stmt, slot, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      break;
    }
  }
  if (rc != SQLITE_OK) return make_error(sqlite3_errmsg(db));
  return {};
}

// `at(k)` is the value of $(k+1), for k below `size`.
template <typename At>
Status bind_each(sqlite3* db, sqlite3_stmt* stmt, std::size_t size, At at) {
  int count = sqlite3_bind_parameter_count(stmt);
  // SQLite numbers slots from 1 in order of first use, and a repeated name shares one slot. In
  // "select $2, $1" slot 1 is named $2, so it gets at(1), the second value.
  for (int slot = 1; slot <= count; ++slot) {
    const char* name = sqlite3_bind_parameter_name(stmt, slot);
    std::size_t k = dollar_index(name);
    if (k == 0) {
      // A bare "?" has no name, so SQLite returns null for it.
      std::string shown = name ? name : "?";
      return make_error("The placeholder " + shown + " is not supported: number the values $1, $2, …");
    }
    // Only missing values are an error; values that no placeholder uses are ignored.
    if (k > size) {
      return make_error("The placeholder $" + std::to_string(k) + " has no value: " + std::to_string(size) +
                        (size == 1 ? " value was given." : " values were given."));
    }
    KESTROVA_TRY(bind_value(db, stmt, slot, at(k - 1)));
  }
  return {};
}

}  // namespace

Status bind_values(sqlite3* db, sqlite3_stmt* statement, const json& values) {
  static const json empty = json::array();
  // Anything but a list counts as no values, which suits a statement without placeholders.
  const json& list = values.is_array() ? values : empty;
  return bind_each(db, statement, list.size(), [&](std::size_t k) -> const json& { return list[k]; });
}

Status bind_values(sqlite3* db, sqlite3_stmt* statement, std::span<const json* const> values) {
  // Each pointer in the span must be non-null, since it is dereferenced here.
  return bind_each(db, statement, values.size(), [&](std::size_t k) -> const json& { return *values[k]; });
}

}  // namespace kestrova::plugins::sql
