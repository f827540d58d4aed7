/*
 * Carries out clicks on the tray menu and decides what a close request does to the main window. A
 * click arrives as an item id: fixed ids show the window, emit an event or request exit, while ids
 * with the review prefix go on to open_review_item. That function turns the rest of the id into an
 * index, looks up the address in the tray state and hands it to the browser opener only after
 * is_web_address accepts it. Closing depends on the background mode flag and on whether a tray
 * icon is shown.
 */
#include "tray_events.h"

#include <cctype>
#include <cstdint>
#include <optional>
#include <string>

#include "tray_menu.h"
#include "tray_state.h"

namespace kestrova::app::tray {

void log_warning(const LogFn& log, std::string_view message) {
  // An empty function falls back to the shell's own log, so a warning still has somewhere to go.
  if (log) {
    log(LogLevel::Warn, kLogTarget, message);
  } else {
    shell::log(LogLevel::Warn, kLogTarget, message);
  }
}

namespace {

// Decimal digits only, one leading plus sign tolerated, at most 2^64 - 1.
std::optional<std::uint64_t> parse_index(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so value cannot wrap. With value 1844674407370955161, a next digit
    // of 5 still fits and gives the maximum, while 6 lowers the limit to 1844674407370955160 and
    // is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // tolower is undefined for negative char values, hence the casts.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

void show(shell::AppHandle& app, const TrayServices& services) {
  if (services.show_main_window) services.show_main_window(app);
}

}  // namespace

bool is_web_address(std::string_view url) {
  for (char c : url) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F) return false;  // no valid address holds blanks or control characters
  }
  auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  auto scheme = url.substr(0, colon);
  if (!iequals_ascii(scheme, "http") && !iequals_ascii(scheme, "https")) return false;
  auto rest = url.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return false;
  rest.remove_prefix(2);
  auto authority = rest.substr(0, rest.find_first_of("/?#"));
  // Whatever stands before the last @ is user information, so user@host:80 leaves host:80. An
  // authority of just :80 has no host and is refused below.
  auto host = authority.substr(authority.rfind('@') == std::string_view::npos ? 0 : authority.rfind('@') + 1);
  return !host.empty() && host.front() != ':';
}

void open_review_item(shell::AppHandle& app, const TrayServices& services, std::string_view id) {
  if (id.substr(0, kReviewItemPrefix.size()) != kReviewItemPrefix) return;
  auto index = parse_index(id.substr(kReviewItemPrefix.size()));
  if (!index) return;
  auto state = try_tray_state(app);
  if (!state) return;
  auto url = state->review_item_url(*index);  // the items lock is released here
  if (!url) return;

  constexpr std::string_view prefix = "could not open tray pull request in browser: ";
  if (!is_web_address(*url)) {
    log_warning(services.log, std::string(prefix) + "only http and https addresses are opened");
    return;
  }
  if (!services.open_url) {
    log_warning(services.log, std::string(prefix) + "no browser opener is available");
    return;
  }
  if (auto opened = services.open_url(*url); !opened) {
    log_warning(services.log, std::string(prefix) + opened.error());
  }
}

void handle_tray_menu_event(shell::AppHandle& app, const TrayServices& services, std::string_view id) {
  // A failed emit is dropped: the page may not be attached yet.
  if (id == kShowId) {
    show(app, services);
  } else if (id == kSettingsId) {
    show(app, services);
    (void)app.events().emit(std::string(kOpenSettingsEvent));
  } else if (id == kSyncNowId) {
    (void)app.events().emit(std::string(kSyncNowEvent));
  } else if (id == kQuitId) {
    app.request_exit(0);
  } else if (id.size() > kReviewItemPrefix.size() && id.substr(0, kReviewItemPrefix.size()) == kReviewItemPrefix) {
    // Only an id longer than the prefix gets here, so at least one character is left to parse.
    open_review_item(app, services, id);
  }
}

bool handle_window_event(shell::AppHandle& app, const shell::WindowEvent& event) {
  if (event.kind != shell::WindowEventKind::CloseRequested || event.label != "main") return false;
  // With background mode off the close request is not taken over, and the window is neither hidden
  // nor minimised.
  if (!background_mode_state(app)->enabled.load()) return false;
  shell::Window* window = app.window(event.label);
  if (!window) return false;
  // Hidden with no tray to show it again, the window would be lost until a
  // second launch: without a shown tray icon it is only minimised.
  auto tray = try_tray_state(app);
  if (tray && tray->tray_handle().is_shown()) {
    window->hide();
  } else {
    window->minimize();
  }
  return true;
}

}  // namespace kestrova::app::tray
