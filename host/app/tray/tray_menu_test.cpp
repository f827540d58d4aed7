/*
 * Checks the label of one review item and the list of entries in the whole menu, as plain data
 * with no icon or application behind them. Small builders make items and expected entries, and the
 * menu tests compare the complete entry list, so an extra, missing or reordered entry fails. The
 * label tests run tables of cases through tray_item_label: one table for trimming and the
 * 60-character title limit, one for the 80-character limit on the whole label.
 */
#include "tray_menu.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kestrova::app::tray {
namespace {

// The count is in units, not bytes: 61 two-byte characters make 122 bytes, which is how the label
// cases tell a cut by characters from a cut by bytes.
std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// The defaults give the head "acme/api #7", 11 characters. With ": " and a 60-character title that
// makes 73, under 80, so in cases using them the title limit decides and not the cap on the label.
// The address is fixed because neither the label nor the menu uses it.
TrayReviewItem item(std::string title, std::uint64_t number = 7, std::string repository = "acme/api") {
  return TrayReviewItem{std::move(repository), number, std::move(title), "https://github.com/acme/api/pull/7"};
}

// Entries are compared in all four fields, so a wrong enabled flag fails a test just as a wrong
// text does.
TrayMenuEntry entry(std::string id, std::string text, bool enabled) {
  return {std::move(id), std::move(text), enabled, false};
}
TrayMenuEntry sep() { return {"", "", false, true}; }

// The ids and the starting text are written out here instead of taken from the header's constants,
// so changing a constant fails the test.
TEST(TrayMenu, WithoutItemsHasExactlySevenEntries) {
  TrayMenu menu = build_tray_menu("Starting\u2026", {});
  std::vector<TrayMenuEntry> want = {
      entry("status", "Starting\u2026", false), sep(),
      entry("show", "Show Kestrova", true),     entry("settings", "Settings", true),
      entry("sync-now", "Sync now", true),      sep(),
      entry("quit", "Quit Kestrova", true),
  };
  EXPECT_EQ(menu.entries, want);
}

// Neither the titles nor the numbers are in sorted order, so sorting by either would fail. The id
// suffix is the position in the list, from 0: the item numbered 3 gets "review-pr-0".
TEST(TrayMenu, ItemsFollowTheHeaderInListOrder) {
  TrayMenu menu = build_tray_menu("Last synced 2m ago", {item("Zeta", 3), item("Alpha", 1), item("Mid", 2)});
  std::vector<TrayMenuEntry> want = {
      entry("status", "Last synced 2m ago", false),
      sep(),
      entry("show", "Show Kestrova", true),
      entry("settings", "Settings", true),
      entry("sync-now", "Sync now", true),
      sep(),
      entry("review-header", "Your turn - opens in browser", false),
      entry("review-pr-0", "acme/api #3: Zeta", true),
      entry("review-pr-1", "acme/api #1: Alpha", true),
      entry("review-pr-2", "acme/api #2: Mid", true),
      sep(),
      entry("quit", "Quit Kestrova", true),
  };
  EXPECT_EQ(menu.entries, want);
}

TEST(TrayMenu, EmptyStatusStaysAnEmptyDisabledFirstLine) {
  TrayMenu menu = build_tray_menu("", {});
  // Stops the test here when the menu is empty, since front() needs at least one entry.
  ASSERT_FALSE(menu.entries.empty());
  EXPECT_EQ(menu.entries.front(), entry("status", "", false));
}

struct LabelCase {
  const char* name;
  TrayReviewItem item;
  std::string want;
};

// The limit counts Unicode scalar values: 60 four-byte characters are 240 bytes and still shown
// whole. An invalid byte counts as one character and is copied unchanged, because the cut works on
// offsets into the original text. A title left empty by trimming drops the ": " as well.
TEST(TrayItemLabel, Cases) {
  const std::string sixty = repeat("a", 60);
  const std::string e_acute = "\xC3\xA9";          // 2 bytes
  const std::string kestrel = "\xF0\x9F\xA6\x85";  // 4 bytes
  const std::vector<LabelCase> cases = {
      {"plain", item("Fix the cache"), "acme/api #7: Fix the cache"},
      {"trimmed both ends", item("  \t Fix the cache \n "), "acme/api #7: Fix the cache"},
      {"exactly 60 shown whole", item(sixty), "acme/api #7: " + sixty},
      {"61 cut to 60 with dots", item(sixty + "b"), "acme/api #7: " + sixty + "..."},
      {"60 after trimming is whole", item("   " + sixty + "   "), "acme/api #7: " + sixty},
      {"two-byte characters cut after 60 characters", item(repeat(e_acute, 61)),
       "acme/api #7: " + repeat(e_acute, 60) + "..."},
      {"four-byte characters cut after 60 characters", item(repeat(kestrel, 70)),
       "acme/api #7: " + repeat(kestrel, 60) + "..."},
      {"60 multi-byte characters shown whole", item(repeat(kestrel, 60)), "acme/api #7: " + repeat(kestrel, 60)},
      {"blank title", item("    "), "acme/api #7"},
      {"empty title", item(""), "acme/api #7"},
      {"only unicode blanks", item("\xC2\xA0\xE3\x80\x80\xE2\x80\x83"), "acme/api #7"},
      {"unicode blanks trimmed", item("\xE3\x80\x80 Ship it\xC2\xA0"), "acme/api #7: Ship it"},
      {"largest number", item("T", UINT64_MAX), "acme/api #18446744073709551615: T"},
      {"underscores kept as text", item("snake_case_name"), "acme/api #7: snake_case_name"},
      {"stray bytes count as one character each", item(repeat("\xFF", 61)),
       "acme/api #7: " + repeat("\xFF", 60) + "..."},
  };
  for (const auto& c : cases) {
    // The case name is printed on failure, and EXPECT lets the remaining rows run.
    EXPECT_EQ(tray_item_label(c.item), c.want) << c.name;
  }
}

// The whole label stays within 80 characters, whatever the repository's name.
TEST(TrayItemLabel, WholeLabelIsCapped) {
  // "acme-platform/" is 14 characters, so 16 more make 30. The head with " #7" is 33, which leaves
  // 80 - 33 - 2 - 3 = 42 for a title that needs dots; a title of 45 needs none and fills the label
  // to exactly 80.
  const std::string repo30 = "acme-platform/" + repeat("r", 16);  // 30 characters
  // Here the head is 73 characters, and 73 + 2 + 12 + 3 = 90 is over 80, so the title is not cut
  // on its own. The joined label keeps 77 characters: 70 of the name, 5 of " #7: " and "Fi".
  const std::string repo70 = "acme-platform/" + repeat("r", 56);  // 70 characters
  const std::vector<LabelCase> cases = {
      // repo30 + " #7: " is 35 characters: a title of 45 fits whole, a longer one keeps 42 and the dots.
      {"a title that fits beside the name stays whole", item(repeat("t", 45), 7, repo30),
       repo30 + " #7: " + repeat("t", 45)},
      {"one character more is cut to fit", item(repeat("t", 46), 7, repo30),
       repo30 + " #7: " + repeat("t", 42) + "..."},
      {"a 60-character title is cut to fit too", item(repeat("t", 60), 7, repo30),
       repo30 + " #7: " + repeat("t", 42) + "..."},
      // Too little room for a title: the label is cut as a whole after 77 characters.
      {"a very long repository cuts the label", item("Fix the cache", 7, repo70), repo70 + " #7: Fi..."},
      {"a very long repository without a title", item("", 7, repo70 + repeat("s", 20)),
       repo70 + repeat("s", 7) + "..."},
  };
  for (const auto& c : cases) {
    std::string label = tray_item_label(c.item);
    EXPECT_EQ(label, c.want) << c.name;
    // size() counts bytes, which equals the character count here because these cases are all
    // ASCII.
    EXPECT_LE(label.size(), 80u) << c.name;
  }
}

}  // namespace
}  // namespace kestrova::app::tray
