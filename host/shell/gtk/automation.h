#pragma once
// WebDriver automation (KESTROVA_AUTOMATION=1 only): a session drives the
// main window's own view.
#include <webkit2/webkit2.h>

namespace kestrova::shell::gtk {

class GtkApp;

void allow_automation(WebKitWebContext* web_context, GtkApp& app);

}  // namespace kestrova::shell::gtk
