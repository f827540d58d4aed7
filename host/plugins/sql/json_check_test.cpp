#include "json_check.h"

#include <sqlite3.h>

#include <string>

#include <gtest/gtest.h>

namespace kestrova::plugins::sql {
namespace {

// What the JSON select checked before: SQLite's own json_valid (which lets
// broken UTF-8 through inside a text), then a scan for UTF-8. The one-pass
// check must take and refuse the same texts.
bool two_pass_valid(const std::string& text) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, "select json_valid($1)", -1, &s, nullptr), SQLITE_OK);
  sqlite3_bind_text(s, 1, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
  bool valid = sqlite3_step(s) == SQLITE_ROW && sqlite3_column_int(s, 0) == 1;
  sqlite3_finalize(s);
  sqlite3_close(db);
  return valid && shell::is_valid_utf8(text);
}

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonCheck, TakesAndRefusesWhatJsonValidAndTheUtf8ScanDid) {
  for (const std::string& text : {
           // Taken.
           std::string(R"({"a":[1,-2.5e+3,0,true,false,null],"b":{},"c":[],"d":"\"\\\/\b\f\n\r\t\u00e9"})"),
           std::string(" \t\r\n[ 1 , { \"k\" : \"v\" } ] "),
           std::string("\"caf\xC3\xA9 \xF0\x9F\x98\x80\""),
           std::string("\"\\ud800\""),
           std::string("-0.0E-7"),
           std::string("12"),
           nested(2000),
           // Refused: broken grammar.
           std::string(""),
           std::string(" "),
           std::string("[1,]"),
           std::string("{\"a\":1,}"),
           std::string("{\"a\"}"),
           std::string("{1:2}"),
           std::string("[1"),
           std::string("[1]]"),
           std::string("1 2"),
           std::string("01"),
           std::string("1."),
           std::string(".5"),
           std::string("1e"),
           std::string("-"),
           std::string("+1"),
           std::string("tru"),
           std::string("nulls"),
           std::string("'a'"),
           std::string("\"a"),
           std::string("\"\\x\""),
           std::string("\"\\u12g4\""),
           std::string("\"\\u12\""),
           std::string("1],[2"),
           nested(2001),
           // Refused: space JSON does not know, control characters in a text, broken UTF-8.
           std::string("\f1"),
           std::string("\v[1]"),
           std::string("\"a\tb\""),
           std::string("\"a\nb\""),
           std::string("\"\xFF\""),
           std::string("\"\xC3\""),
           std::string("\"\xED\xA0\x80\""),
           std::string("\"\xC0\xAF\""),
           std::string("\xC3\xA9"),
       }) {
    EXPECT_EQ(is_json_text(text), two_pass_valid(text)) << text.substr(0, 40);
  }
  // The table holds texts both take, not only refusals.
  EXPECT_TRUE(is_json_text(R"({"a":[1,{"b":null}],"c":"\u00e9"})"));
  EXPECT_TRUE(is_json_text(nested(2000)));
}

}  // namespace
}  // namespace kestrova::plugins::sql
