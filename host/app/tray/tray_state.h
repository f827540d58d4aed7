#pragma once
// The host's tray state and the background-mode flag, both managed state of
// the application. The status text and the review items each have their own
// lock; no code holds both, and a lock is held only to copy or replace.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/core/app_handle.h"
#include "tray_icon.h"
#include "tray_item.h"
#include "tray_services.h"

namespace kestrova::app::tray {

// Close-to-tray: while set, a close request of "main" hides the window.
struct BackgroundMode {
  std::atomic<bool> enabled{true};
};

class TrayState {
 public:
  explicit TrayState(std::shared_ptr<TrayIcon> tray_handle, std::string status_text = std::string(kStartingStatus),
                     std::vector<TrayReviewItem> review_items = {});

  // Never replaced for the life of the state.
  TrayIcon& tray_handle() const { return *tray_handle_; }

  std::string status_text() const;
  void set_status_text(std::string text);

  std::vector<TrayReviewItem> review_items() const;
  // Keeps at most the first five, in the order given.
  void set_review_items(std::vector<TrayReviewItem> items);
  // The address of the item at index, copied under the items lock.
  std::optional<std::string> review_item_url(std::uint64_t index) const;

 private:
  const std::shared_ptr<TrayIcon> tray_handle_;
  mutable std::mutex status_mutex_;
  std::string status_text_;
  mutable std::mutex items_mutex_;
  std::vector<TrayReviewItem> review_items_;
};

// Null before the tray has been set up (or when setting it up failed).
std::shared_ptr<TrayState> try_tray_state(shell::AppHandle& app);

// The flag, managed (set) on first use if the setup has not done it yet.
std::shared_ptr<BackgroundMode> background_mode_state(shell::AppHandle& app);
void manage_background_mode(shell::AppHandle& app);

// Rebuilds the whole menu from the current state and sets it on the icon.
// Succeeds doing nothing when there is no tray state.
Status refresh_tray_menu(shell::AppHandle& app);

// The tray part of start-up: the first menu ("Starting…", no items), the icon
// built with it and wired to handle_tray_menu_event, then the managed state.
// An error here is the setup's error.
Status setup_tray(shell::AppHandle& app, TrayServices services, const TrayIconFactory& make_icon);

}  // namespace kestrova::app::tray
