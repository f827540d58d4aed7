#include "tray_menu.h"

#include <algorithm>
#include <cstdint>

namespace kestrova::app::tray {
namespace {

constexpr std::size_t kTitleLimit = 60;
// A menu item wider than this is hard to read in the tray.
constexpr std::size_t kLabelLimit = 80;
// The least of a title worth showing; with less room the label is cut as a whole.
constexpr std::size_t kMinTitle = 12;

struct Scalar {
  std::size_t offset;
  std::size_t length;
  char32_t value;
};

// Splits UTF-8 text into scalar values. A byte that does not start a
// well-formed sequence counts as one scalar of its own, so a cut never lands
// inside a character and bad input never stops the label.
std::vector<Scalar> scalars(std::string_view s) {
  std::vector<Scalar> out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = 1;
    char32_t cp = b;
    char32_t min = 0;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
      cp = b & 0x1F;
      min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      cp = b & 0x0F;
      min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      cp = b & 0x07;
      min = 0x10000;
    } else if (b >= 0x80) {
      len = 0;
    }  // stray continuation or invalid lead
    bool ok = len > 0 && i + len <= s.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80)
        ok = false;
      else
        cp = (cp << 6) | (c & 0x3F);
    }
    if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (!ok) {
      out.push_back({i, 1, 0xFFFD});
      ++i;
      continue;
    }
    out.push_back({i, len, cp});
    i += len;
  }
  return out;
}

// Unicode White_Space.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

TrayMenuEntry item(std::string_view id, std::string text, bool enabled) {
  return TrayMenuEntry{std::string(id), std::move(text), enabled, false};
}

TrayMenuEntry separator() { return TrayMenuEntry{"", "", false, true}; }

}  // namespace

// The first `count` scalars of `text`.
std::string first_scalars(std::string_view text, const std::vector<Scalar>& parts, std::size_t count) {
  if (count == 0) return {};
  return std::string(text.substr(0, parts[count - 1].offset + parts[count - 1].length));
}

std::string tray_item_label(const TrayReviewItem& item) {
  const std::string head = item.repository + " #" + std::to_string(item.number);
  auto parts = scalars(item.title);
  std::size_t first = 0;
  std::size_t last = parts.size();
  while (first < last && is_white_space(parts[first].value)) ++first;
  while (last > first && is_white_space(parts[last - 1].value)) --last;
  const std::size_t count = last - first;
  const std::string title =
      count == 0 ? std::string()
                 : item.title.substr(parts[first].offset,
                                     parts[last - 1].offset + parts[last - 1].length - parts[first].offset);

  // The whole label is capped, not only the title: a long repository name
  // leaves the title less room, and one that leaves it too little is cut with it.
  const std::size_t head_length = scalars(head).size();
  constexpr std::size_t dots = 3;
  std::string label = head;
  if (count > 0) {
    if (head_length + 2 + kMinTitle + dots <= kLabelLimit) {
      std::size_t limit = std::min(kTitleLimit, kLabelLimit - head_length - 2 - dots);
      if (count <= kTitleLimit && head_length + 2 + count <= kLabelLimit) limit = count;
      auto title_parts = scalars(title);
      label += ": " + first_scalars(title, title_parts, std::min(limit, count));
      if (count > limit) label += "...";
      return label;
    }
    label += ": " + title;
  }
  auto all = scalars(label);
  if (all.size() <= kLabelLimit) return label;
  return first_scalars(label, all, kLabelLimit - dots) + "...";
}

TrayMenu build_tray_menu(std::string_view status_text, const std::vector<TrayReviewItem>& items) {
  TrayMenu menu;
  auto& e = menu.entries;
  e.push_back(item(kStatusId, std::string(status_text), false));
  e.push_back(separator());
  e.push_back(item(kShowId, "Show Kestrova", true));
  e.push_back(item(kSettingsId, "Settings", true));
  e.push_back(item(kSyncNowId, "Sync now", true));
  if (!items.empty()) {
    e.push_back(separator());
    e.push_back(item(kReviewHeaderId, "Your turn - opens in browser", false));
    for (std::size_t i = 0; i < items.size(); ++i) {
      e.push_back(item(std::string(kReviewItemPrefix) + std::to_string(i), tray_item_label(items[i]), true));
    }
  }
  e.push_back(separator());
  e.push_back(item(kQuitId, "Quit Kestrova", true));
  return menu;
}

}  // namespace kestrova::app::tray
