#pragma once
// The tray menu as plain data: what the tray shows, top to bottom. The
// platform icon turns it into its own native menu.
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "tray_item.h"

namespace kestrova::app::tray {

// The status line until the page sends its first one (ends in U+2026).
inline constexpr std::string_view kStartingStatus = "Starting\u2026";

inline constexpr std::string_view kStatusId = "status";
inline constexpr std::string_view kShowId = "show";
inline constexpr std::string_view kSettingsId = "settings";
inline constexpr std::string_view kSyncNowId = "sync-now";
inline constexpr std::string_view kQuitId = "quit";
inline constexpr std::string_view kReviewHeaderId = "review-header";
inline constexpr std::string_view kReviewItemPrefix = "review-pr-";

struct TrayMenuEntry {
  std::string id;    // empty for a separator
  std::string text;  // shown as is: no mnemonic, no markup
  bool enabled = false;
  bool separator = false;

  bool operator==(const TrayMenuEntry&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const TrayMenuEntry& e) {
  if (e.separator) return os << "---";
  return os << e.id << " \"" << e.text << "\"" << (e.enabled ? "" : " (disabled)");
}

struct TrayMenu {
  std::vector<TrayMenuEntry> entries;

  bool operator==(const TrayMenu&) const = default;
};

// "owner/name #12: title", the title trimmed and cut after 60 characters
// (Unicode scalar values) with "..." when it was longer.
std::string tray_item_label(const TrayReviewItem& item);

TrayMenu build_tray_menu(std::string_view status_text, const std::vector<TrayReviewItem>& items);

}  // namespace kestrova::app::tray
