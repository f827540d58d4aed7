/*
 * Checks both readers of the review item list on accepted input, refused input and fields written
 * twice. Refusals are tables of argument text and expected message, compared in full with the
 * shared prefix in front, so a change in wording shows up here. The general table runs through
 * both readers and demands equal answers, while the cases about repeated keys use only the
 * raw-text reader, since a parsed value cannot show a repeat.
 */
#include "tray_item.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrova::app::tray {
namespace {

const std::string kPrefix = "Invalid argument `items` for `set_tray_review_items`: ";

TEST(TrayItemDecoding, ReadsObjectsAndFourElementArrays) {
  // The four items vary the key order, add unknown keys, use the array form with the largest
  // 64-bit number, and pair zero with empty texts, which count as present.
  auto args = json::parse(R"({"items": [
      {"url": "https://github.com/a/b/pull/1", "title": "One", "number": 1, "repository": "a/b"},
      {"repository": "a/b", "number": 2, "title": "Two", "url": "https://github.com/a/b/pull/2",
       "state": "open", "extra": {"nested": [1, 2]}},
      ["c/d", 18446744073709551615, "Three", "https://github.com/c/d/pull/3"],
      {"repository": "e/f", "number": 0, "title": "", "url": ""}
  ]})");
  auto items = decode_tray_review_items(args);
  ASSERT_TRUE(items.ok()) << items.error();
  std::vector<TrayReviewItem> want = {
      {"a/b", 1, "One", "https://github.com/a/b/pull/1"},
      {"a/b", 2, "Two", "https://github.com/a/b/pull/2"},
      {"c/d", UINT64_MAX, "Three", "https://github.com/c/d/pull/3"},
      {"e/f", 0, "", ""},
  };
  EXPECT_EQ(*items, want);
}

TEST(TrayItemDecoding, KeepsEveryItemSent) {
  // Cutting to five is the command's business, not the reader's.
  json items = json::array();
  // Each i is an int, so the number is stored as a signed integer, unlike one parsed from text,
  // and takes the signed branch of read_number.
  for (int i = 0; i < 7; ++i) items.push_back({{"repository", "a/b"}, {"number", i}, {"title", "t"}, {"url", "u"}});
  // The nested braces build an object with one key, not an array.
  auto decoded = decode_tray_review_items(json{{"items", items}});
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->size(), 7u);
}

struct FailCase {
  // Printed when a check fails, to tell which row it was.
  const char* name;
  const char* args;
  std::string why;  // after the common prefix
};

TEST(TrayItemDecoding, RefusesBadArguments) {
  // Number messages show the value after parsing, not as written: 1e3 comes back as 1000.0, and
  // 18446744073709551616, one past the largest unsigned value, as a floating point number. In the
  // last row element 2 is wrong as well, but reading has already stopped at element 1.
  const std::vector<FailCase> cases = {
      {"no items key", R"({})", "a required value is missing"},
      {"items null", R"({"items": null})", "invalid type: null, expected a sequence"},
      {"items an object", R"({"items": {"repository": "a/b"}})", "invalid type: map, expected a sequence"},
      {"items a text", R"({"items": "x"})", "invalid type: string \"x\", expected a sequence"},
      {"missing field", R"({"items": [{"repository": "a/b", "number": 1, "title": "t"}]})",
       "item 0: missing field `url`"},
      {"negative number", R"({"items": [{"repository": "a/b", "number": -1, "title": "t", "url": "u"}]})",
       "item 0: invalid value: integer `-1`, expected u64"},
      {"number with a fraction part", R"({"items": [{"repository": "a/b", "number": 12.0, "title": "t", "url": "u"}]})",
       "item 0: invalid type: floating point `12.0`, expected u64"},
      {"number with an exponent", R"({"items": [{"repository": "a/b", "number": 1e3, "title": "t", "url": "u"}]})",
       "item 0: invalid type: floating point `1000.0`, expected u64"},
      {"number past 64 bits", R"({"items": [["a/b", 18446744073709551616, "t", "u"]]})",
       "item 0: invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {"number as a text", R"({"items": [{"repository": "a/b", "number": "12", "title": "t", "url": "u"}]})",
       "item 0: invalid type: string \"12\", expected u64"},
      {"repository not a text", R"({"items": [{"repository": 5, "number": 1, "title": "t", "url": "u"}]})",
       "item 0: invalid type: integer `5`, expected a string"},
      {"url null", R"({"items": [{"repository": "a/b", "number": 1, "title": "t", "url": null}]})",
       "item 0: invalid type: null, expected a string"},
      {"three-element array", R"({"items": [["a/b", 1, "t"]]})",
       "item 0: invalid length 3, expected struct TrayReviewItem with 4 elements"},
      {"five-element array", R"({"items": [["a/b", 1, "t", "u", "x"]]})",
       "item 0: invalid length 5, expected struct TrayReviewItem with 4 elements"},
      {"array in wrong order", R"({"items": [[1, "a/b", "t", "u"]]})",
       "item 0: invalid type: integer `1`, expected a string"},
      {"element a text", R"({"items": ["a/b #1"]})",
       "item 0: invalid type: string \"a/b #1\", expected struct TrayReviewItem"},
      {"element a boolean", R"({"items": [true]})",
       "item 0: invalid type: boolean `true`, expected struct TrayReviewItem"},
      {"first failing element decides",
       R"({"items": [["a/b", 1, "t", "u"], {"repository": "a/b"}, ["a/b", -2, "t", "u"]]})",
       "item 1: missing field `number`"},
  };
  for (const auto& c : cases) {
    // Each row must be valid JSON, because this parse throws on bad text.
    auto decoded = decode_tray_review_items(json::parse(c.args));
    ASSERT_FALSE(decoded.ok()) << c.name;
    EXPECT_EQ(decoded.error(), kPrefix + c.why) << c.name;
    // The raw-text reader gives the same answer.
    auto from_text = decode_tray_review_items_text(c.args);
    ASSERT_FALSE(from_text.ok()) << c.name;
    EXPECT_EQ(from_text.error(), decoded.error()) << c.name;
  }
}

TEST(TrayItemDecoding, RepeatedFieldIsRefusedFromTheRawText) {
  const std::vector<FailCase> cases = {
      {"number twice", R"({"items": [{"repository": "a/b", "number": 1, "number": 2, "title": "t", "url": "u"}]})",
       "item 0: duplicate field `number`"},
      {"in a later element",
       R"({"items": [["a/b", 1, "t", "u"], {"url": "u", "repository": "a/b", "number": 1, "title": "t", "url": "v"}]})",
       "item 1: duplicate field `url`"},
      {"an earlier missing field wins",
       R"({"items": [{"repository": "a/b"}, {"url": "u", "url": "v", "repository": "a/b", "number": 1, "title": "t"}]})",
       "item 0: missing field `number`"},
  };
  // In the last row the finder records the repeated url of element 1, yet element 0 is read first
  // and ends the reading. That element lacks title and url too, but number comes first in the
  // field order.
  for (const auto& c : cases) {
    auto decoded = decode_tray_review_items_text(c.args);
    ASSERT_FALSE(decoded.ok()) << c.name;
    EXPECT_EQ(decoded.error(), kPrefix + c.why) << c.name;
  }
}

// The finder passes over state because it is not one of the four fields, and over the inner url
// because meta opens a fourth frame. The item's own url appears once, so nothing is recorded.
TEST(TrayItemDecoding, RawTextAcceptsRepeatsOutsideTheFourFields) {
  // A repeated unknown key is skipped like any unknown key; a repeated key of
  // a nested value is not the item's own.
  auto decoded = decode_tray_review_items_text(
      R"({"items": [{"state": 1, "state": 2, "meta": {"url": 1, "url": 2},
                     "repository": "a/b", "number": 4, "title": "t", "url": "u"}]})");
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  ASSERT_EQ(decoded->size(), 1u);
  EXPECT_EQ((*decoded)[0], (TrayReviewItem{"a/b", 4, "t", "u"}));
}

TEST(TrayItemDecoding, RawTextThatIsNotJsonIsAnArgumentError) {
  // The text breaks off inside the array, so parsing fails and no element is read.
  auto decoded = decode_tray_review_items_text(R"({"items": [)");
  ASSERT_FALSE(decoded.ok());
  EXPECT_EQ(decoded.error(), kPrefix + "the arguments are not valid JSON");
}

}  // namespace
}  // namespace kestrova::app::tray
