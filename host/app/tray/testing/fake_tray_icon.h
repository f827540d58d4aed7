#pragma once
// A tray icon without a desktop: keeps every menu it is given, can be told to
// refuse the next ones, and activates items through the same callback the
// native icon would call.
#include <memory>
#include <string>
#include <vector>

#include "../tray_icon.h"

namespace kestrova::app::tray::fake {

class FakeTrayIcon : public TrayIcon {
 public:
  explicit FakeTrayIcon(TrayMenu first_menu = {}, TrayActivateFn on_activate = {})
      : current(std::move(first_menu)), on_activate_(std::move(on_activate)) {}

  Status set_menu(const TrayMenu& menu) override {
    ++set_calls;
    if (!fail_with.empty()) return make_error(fail_with);
    current = menu;
    return {};
  }

  std::vector<TrayMenuItemView> menu_items() const override {
    std::vector<TrayMenuItemView> out;
    for (const auto& e : current.entries) out.push_back({e.id, e.text, e.enabled, e.separator});
    return out;
  }

  bool activate(std::string_view id) override {
    for (const auto& e : current.entries) {
      if (!e.separator && e.enabled && e.id == id) {
        if (on_activate_) on_activate_(e.id);
        return true;
      }
    }
    return false;
  }

  bool is_shown() const override { return shown; }

  TrayMenu current;
  int set_calls = 0;
  bool shown = true;
  std::string fail_with;  // non-empty: set_menu fails with this text

 private:
  TrayActivateFn on_activate_;
};

// A factory for setup_tray that hands out one FakeTrayIcon and keeps a pointer.
struct FakeTrayIconFactory {
  std::shared_ptr<FakeTrayIcon> made;
  std::string fail_with;

  TrayIconFactory factory() {
    return [this](const TrayMenu& first, TrayActivateFn on_activate) -> Result<std::shared_ptr<TrayIcon>> {
      if (!fail_with.empty()) return make_error(fail_with);
      made = std::make_shared<FakeTrayIcon>(first, std::move(on_activate));
      return std::shared_ptr<TrayIcon>(made);
    };
  }
};

}  // namespace kestrova::app::tray::fake
