/*
 * Holds what the tray currently shows, and builds the menu from it at start-up and on each
 * refresh. setup_tray makes the icon with a first menu and then registers a TrayState; later
 * changes go into that state through its setters and reach the icon only when refresh_tray_menu is
 * called.
 */
#include "tray_state.h"

#include "tray_events.h"

namespace kestrova::app::tray {

TrayState::TrayState(std::shared_ptr<TrayIcon> tray_handle, std::string status_text,
                     std::vector<TrayReviewItem> review_items)
    : tray_handle_(std::move(tray_handle)), status_text_(std::move(status_text)) {
  // Goes through the setter so the limit on the number of items holds from the start.
  set_review_items(std::move(review_items));
}

std::string TrayState::status_text() const {
  std::lock_guard lock(status_mutex_);
  return status_text_;
}

void TrayState::set_status_text(std::string text) {
  std::lock_guard lock(status_mutex_);
  // After the swap the old text sits in the parameter, so it is freed once the lock has been
  // released.
  status_text_.swap(text);
}

std::vector<TrayReviewItem> TrayState::review_items() const {
  std::lock_guard lock(items_mutex_);
  return review_items_;
}

void TrayState::set_review_items(std::vector<TrayReviewItem> items) {
  if (items.size() > kMaxTrayReviewItems) items.resize(kMaxTrayReviewItems);
  std::lock_guard lock(items_mutex_);
  review_items_.swap(items);
}

std::optional<std::string> TrayState::review_item_url(std::uint64_t index) const {
  std::lock_guard lock(items_mutex_);
  // The list may have shrunk since the menu was built: index 4 with two items left gives no
  // address. Comparing before the cast keeps a large index from being narrowed first.
  if (index >= review_items_.size()) return std::nullopt;
  return review_items_[static_cast<std::size_t>(index)].url;
}

std::shared_ptr<TrayState> try_tray_state(shell::AppHandle& app) { return app.state().try_get<TrayState>(); }

std::shared_ptr<BackgroundMode> background_mode_state(shell::AppHandle& app) {
  if (auto mode = app.state().try_get<BackgroundMode>()) return mode;
  app.state().manage(std::make_shared<BackgroundMode>());
  // Looks the flag up again so the caller gets the object the application state holds.
  return app.state().try_get<BackgroundMode>();
}

void manage_background_mode(shell::AppHandle& app) { app.state().manage(std::make_shared<BackgroundMode>()); }

Status refresh_tray_menu(shell::AppHandle& app) {
  auto state = try_tray_state(app);
  if (!state) return {};
  // Both values are copied out first, so no lock is held while the menu is built and set.
  std::string status = state->status_text();
  std::vector<TrayReviewItem> items = state->review_items();
  return state->tray_handle().set_menu(build_tray_menu(status, items));
}

Status setup_tray(shell::AppHandle& app, TrayServices services, const TrayIconFactory& make_icon) {
  TrayMenu first = build_tray_menu(kStartingStatus, {});
  // The handler keeps a reference to app, so app must outlive the icon. It owns its copy of the
  // services.
  auto icon = KESTROVA_TRY(make_icon(first, [&app, services = std::move(services)](const std::string& id) {
    handle_tray_menu_event(app, services, id);
  }));
  // A factory can succeed and still hand back null, which tray_handle() would later dereference.
  if (!icon) return make_error("the tray icon could not be created");
  app.state().manage(std::make_shared<TrayState>(std::move(icon)));
  return {};
}

}  // namespace kestrova::app::tray
