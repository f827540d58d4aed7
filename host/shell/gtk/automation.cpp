/*
 * Lets a WebDriver session attach to the app: once automation is allowed, the context's started
 * signal leads to a handler that names the app and hooks view creation, which hands back the
 * existing main view instead of making one.
 */
#include "automation.h"

#include "glib_ptr.h"
#include "gtk_app.h"

namespace kestrova::shell::gtk {

namespace {

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer app_ptr) {
  auto* self = static_cast<GtkApp*>(app_ptr);
  auto* w = static_cast<WebWindow*>(self->window("main"));
  // With no main window there is no view to offer, hence null.
  return w ? w->view() : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  GPtr<WebKitApplicationInfo> info(webkit_application_info_new());
  webkit_application_info_set_name(info.get(), "Kestrova");
  webkit_application_info_set_version(info.get(), 0, 1, 0);
  webkit_automation_session_set_application_info(session, info.get());
  g_signal_connect(session, "create-web-view", G_CALLBACK(&on_create_web_view), self);
}

}  // namespace

void allow_automation(WebKitWebContext* web_context, GtkApp& app) {
  webkit_web_context_set_automation_allowed(web_context, TRUE);
  g_signal_connect(web_context, "automation-started", G_CALLBACK(&on_automation_started), &app);
}

}  // namespace kestrova::shell::gtk
