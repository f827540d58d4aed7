#pragma once
// The tray icon on Linux: an Ayatana application indicator with a GtkMenu
// built from the menu model. Create and use it on the GTK main thread, after
// GTK has been initialised.
#include <memory>
#include <string>
#include <string_view>

#include "tray_icon.h"
#include "tray_services.h"

namespace kestrova::app::tray {

// The application's icon (config/icons/kestrova-icon.png), built in.
std::string_view default_tray_icon_png();

struct AyatanaTrayOptions {
  std::string id = "dev.lumbrel.desktop";
  // The indicator has no tooltip; its title is the closest thing.
  std::string title = "Kestrova";
  // The indicator loads its image from a file: the image is written here.
  std::string icon_directory;
  // PNG bytes of the image; empty: a generic themed icon.
  std::string_view icon_png = default_tray_icon_png();
  LogFn log;  // a warning when the image cannot be written; unset: the host log
};

Result<std::shared_ptr<TrayIcon>> create_ayatana_tray_icon(const AyatanaTrayOptions& options,
                                                           const TrayMenu& first_menu, TrayActivateFn on_activate);

TrayIconFactory ayatana_tray_icon_factory(AyatanaTrayOptions options);

// "_" starts a mnemonic in a GTK label: doubled, it shows as itself.
std::string escape_mnemonic(std::string_view text);

}  // namespace kestrova::app::tray
