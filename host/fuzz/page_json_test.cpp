// The fuzz oracle reads as JSON.parse does: what it takes and refuses.
#include "page_json.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The name becomes the last part of the gtest name, so it must be unique and hold only letters,
// digits and underscores. The text is a std::string because one case carries a NUL byte.
struct OracleCase {
  const char* name;
  std::string text;
  bool parses;
};

class PageParses : public ::testing::TestWithParam<OracleCase> {};

TEST_P(PageParses, ReadsAsThePageDoes) { EXPECT_EQ(kestrova::fuzz::page_parses(GetParam().text), GetParam().parses); }

INSTANTIATE_TEST_SUITE_P(Texts, PageParses,
                         ::testing::Values(OracleCase{"lone_high", R"(["\ud800"])", true},
                                           OracleCase{"lone_low", R"(["a\udc00b"])", true},
                                           OracleCase{"high_then_high", R"(["\uD800\uD800x"])", true},
                                           OracleCase{"high_at_the_end_of_a_key", R"({"\udbff":1})", true},
                                           OracleCase{"pair", R"(["\ud83d\ude00"])", true},
                                           OracleCase{"escaped_backslash_before_u", R"(["\\ud800"])", true},
                                           OracleCase{"short_escape", R"(["\ud80"])", false},
                                           OracleCase{"escape_outside_a_text", R"([\ud800])", false},
                                           OracleCase{"huge_number", "[1e400]", true},
                                           OracleCase{"nul", std::string("[\"a\0\"]", 6), false},
                                           OracleCase{"byte_order_mark", "\xEF\xBB\xBF[1]", false},
                                           OracleCase{"cut_off", R"(["\ud800)", false}),
                         [](const ::testing::TestParamInfo<OracleCase>& info) { return std::string(info.param.name); });

}  // namespace
