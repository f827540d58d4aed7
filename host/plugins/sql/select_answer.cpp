#include "select_answer.h"

#include <sqlite3.h>
#include <string.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

#include "json_check.h"
#include "shell/core/json_text.h"

namespace kestrova::plugins::sql {

namespace {

void append_column(std::string& out, sqlite3_stmt* stmt, int i) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER: {
      char digits[24];
      auto end = std::to_chars(digits, digits + sizeof digits, sqlite3_column_int64(stmt, i)).ptr;
      out.append(digits, end);
      break;
    }
    case SQLITE_FLOAT: {
      double d = sqlite3_column_double(stmt, i);
      // JSON has no infinity (SQLite stores no NaN).
      if (!std::isfinite(d)) {
        out.append("null");
        break;
      }
      char digits[32];
      auto end = std::to_chars(digits, digits + sizeof digits, d).ptr;
      out.append(digits, end);
      break;
    }
    case SQLITE_TEXT: {
      auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      int n = sqlite3_column_bytes(stmt, i);
      shell::append_json_string(out, std::string_view(p ? p : "", p ? static_cast<std::size_t>(n) : 0));
      break;
    }
    case SQLITE_BLOB: {
      // A list of byte values.
      auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, i));
      int n = sqlite3_column_bytes(stmt, i);
      out.push_back('[');
      for (int j = 0; j < n; ++j) {
        if (j > 0) out.push_back(',');
        out.append(std::to_string(static_cast<unsigned>(p[j])));
      }
      out.push_back(']');
      break;
    }
    default:
      out.append("null");
  }
}

// What a column can come to in the answer at most, known before the value is
// written, so an answer that would exhaust memory stops early: a text whose
// every byte is a control character grows sixfold when escaped.
std::size_t json_size_bound(sqlite3_stmt* stmt, int i) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_TEXT:
      return static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)) * 6 + 2;
    case SQLITE_BLOB:
      return static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)) * 4 + 2;
    default:
      return 32;
  }
}

std::size_t json_size(sqlite3_stmt* stmt, int i) {
  if (sqlite3_column_type(stmt, i) != SQLITE_TEXT) return json_size_bound(stmt, i);
  auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
  return shell::json_string_size(
      std::string_view(p ? p : "", p ? static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)) : 0));
}

Error too_large(std::size_t max_bytes) {
  return make_error("The rows of this query come to more than " + std::to_string(max_bytes >> 20) +
                    " MiB: select fewer rows or columns.");
}

void wipe(std::string& text) { explicit_bzero(text.data(), text.size()); }

shell::JsonText finished(std::string& out) {
  out.push_back(']');
  shell::JsonText answer{std::move(out)};
  out.clear();
  return answer;
}

}  // namespace

RowsAnswer::RowsAnswer(sqlite3_stmt* statement, std::size_t max_bytes) : statement_(statement), max_bytes_(max_bytes) {
  int columns = sqlite3_column_count(statement);
  keys_.reserve(columns);
  for (int i = 0; i < columns; ++i) {
    const char* n = sqlite3_column_name(statement, i);
    std::string key = i == 0 ? "{" : ",";
    shell::append_json_string(key, n ? n : "");
    key.push_back(':');
    keys_.push_back(std::move(key));
  }
}

RowsAnswer::~RowsAnswer() { wipe(out_); }

Status RowsAnswer::add_row() {
  sqlite3_stmt* s = statement_;
  const int columns = static_cast<int>(keys_.size());
  // The answer as it will be written, escapes included; texts are counted
  // one by one only when the quick bound comes near the limit.
  std::size_t row = 3;
  for (int i = 0; i < columns; ++i) row += keys_[i].size() + json_size_bound(s, i);
  if (out_.size() + row > max_bytes_) {
    row = 3;
    for (int i = 0; i < columns; ++i) row += keys_[i].size() + json_size(s, i);
  }
  if (out_.size() + row > max_bytes_) return too_large(max_bytes_);
  if (out_.size() > 1) out_.push_back(',');
  if (columns == 0) out_.push_back('{');
  for (int i = 0; i < columns; ++i) {
    out_.append(keys_[i]);
    append_column(out_, s, i);
  }
  out_.push_back('}');
  return {};
}

shell::JsonText RowsAnswer::finish() { return finished(out_); }

JsonValuesAnswer::JsonValuesAnswer(sqlite3_stmt* statement, std::size_t max_bytes)
    : statement_(statement), max_bytes_(max_bytes) {
  // A board read answers about half a megabyte: grown from there, not from nothing.
  out_.reserve(std::min<std::size_t>(max_bytes, 1 << 19));
}

JsonValuesAnswer::~JsonValuesAnswer() { wipe(out_); }

Status JsonValuesAnswer::add_row() {
  sqlite3_stmt* s = statement_;
  if (out_.size() > 1) out_.push_back(',');
  int type = sqlite3_column_type(s, 0);
  if (type == SQLITE_NULL) {
    out_.append("null");
    return {};
  }
  auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
  auto n = static_cast<std::size_t>(sqlite3_column_bytes(s, 0));
  std::string_view text(p ? p : "", p ? n : 0);
  // The page's parser refuses a NUL and a byte-order mark outright.
  if (auto flaw = shell::json_text_flaw(text); type == SQLITE_TEXT && flaw != shell::JsonTextFlaw::none) {
    return make_error("A value of this JSON select " + std::string(shell::json_text_flaw_text(flaw)) + ".");
  }
  // Each value is checked, though the app's selects write them with SQLite's
  // json functions: a value that is not JSON would break the whole answer's
  // parse, or splice values into it. One pass, syntax and UTF-8 together.
  if (type != SQLITE_TEXT || !is_json_text(text)) return make_error("A value of this JSON select is not JSON text.");
  if (out_.size() + text.size() + 2 > max_bytes_) return too_large(max_bytes_);
  out_.append(text);
  return {};
}

shell::JsonText JsonValuesAnswer::finish() { return finished(out_); }

}  // namespace kestrova::plugins::sql
