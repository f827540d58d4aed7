#pragma once
// The platform's tray icon behind a narrow interface, so the tray logic is
// testable without a desktop and another backend can take its place.
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/result.h"
#include "tray_menu.h"

namespace kestrova::app::tray {

// Called with the id of the menu item the user activated, on the main thread.
using TrayActivateFn = std::function<void(const std::string& id)>;

// One item of the native menu as it is shown right now.
struct TrayMenuItemView {
  std::string id;     // empty for a separator
  std::string label;  // the text the user sees
  bool sensitive = false;
  bool separator = false;

  bool operator==(const TrayMenuItemView&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const TrayMenuItemView& v) {
  if (v.separator) return os << "---";
  return os << v.id << " \"" << v.label << "\"" << (v.sensitive ? "" : " (disabled)");
}

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;

  // Replaces the whole menu. On failure the previous menu stays.
  virtual Status set_menu(const TrayMenu& menu) = 0;

  // For automation: what the native menu shows, and activating one of its
  // items as a click would (false when no enabled item has that id).
  virtual std::vector<TrayMenuItemView> menu_items() const = 0;
  virtual bool activate(std::string_view id) = 0;

  // True while a tray host shows the icon. Without one, a hidden window
  // could not be brought back.
  virtual bool is_shown() const = 0;
};

// Builds the icon with its first menu; activations go to on_activate.
using TrayIconFactory =
    std::function<Result<std::shared_ptr<TrayIcon>>(const TrayMenu& first_menu, TrayActivateFn on_activate)>;

}  // namespace kestrova::app::tray
