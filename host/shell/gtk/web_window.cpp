#include "web_window.h"

#include <chrono>
#include <cstdlib>
#include <vector>

#include "glib_ptr.h"
#include "gtk_app.h"
#include "shell/bridge/bridge.h"
#include "shell/core/log.h"

namespace kestrova::shell::gtk {

namespace {
constexpr const char* kChannelName = "kestrova";
// A page that has not committed by then gets its window all the same.
constexpr guint kRevealLimitMs = 1000;
}  // namespace

WebWindow::WebWindow(GtkApp& app, const WindowConfig& config) : app_(app), config_(config) {
  GPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), kChannelName, nullptr);
  g_signal_connect(content.get(), (std::string("script-message-with-reply-received::") + kChannelName).c_str(),
                   G_CALLBACK(&WebWindow::on_message), this);
  std::string script = bridge_script(app.key(), app.origins(), app.automation());
  std::vector<std::string> patterns;
  for (const auto& o : app.origins()) patterns.push_back(user_script_pattern(o));
  std::vector<const char*> allow;
  for (const auto& p : patterns) allow.push_back(p.c_str());
  allow.push_back(nullptr);
  GPtr<WebKitUserScript> user_script(webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow.data(),
                                                            nullptr));
  webkit_user_content_manager_add_script(content.get(), user_script.get());

  GPtr<WebKitSettings> settings(webkit_settings_new());
  webkit_settings_set_enable_javascript(settings.get(), TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  // Accelerated compositing keeps a GL context, its painting threads and a
  // texture per layer tile in the web process: over half of an idle board's
  // memory. A page of cards and text paints well enough without it. Automation
  // paints the same way, so the end-to-end tests see what users see.
  webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // Measurements take heap snapshots through WebKit's inspector server: only in
  // automation mode, and only when a run asks for that server.
  if (app.automation() && std::getenv("WEBKIT_INSPECTOR_HTTP_SERVER"))
    webkit_settings_set_enable_developer_extras(settings.get(), TRUE);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.web_context(), "user-content-manager",
                                       content.get(), "settings", settings.get(), "is-controlled-by-automation",
                                       app.automation() ? TRUE : FALSE, nullptr));
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&WebWindow::on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&WebWindow::on_load_changed), this);
  g_signal_connect(view_, "close", G_CALLBACK(&WebWindow::on_view_close), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&WebWindow::on_process_terminated), this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(window_);
  gtk_window_set_title(w, config_.title.c_str());
  gtk_window_set_default_size(w, config_.width, config_.height);
  if (config_.min_width > 0 || config_.min_height > 0) {
    GdkGeometry geometry{};
    geometry.min_width = config_.min_width;
    geometry.min_height = config_.min_height;
    gtk_window_set_geometry_hints(w, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(w, config_.resizable);
  gtk_window_set_decorated(w, config_.decorations);
  gtk_window_set_deletable(w, config_.closable);
  gtk_window_set_keep_above(w, config_.always_on_top);
  gtk_window_set_skip_taskbar_hint(w, config_.skip_taskbar);
  gtk_window_set_accept_focus(w, TRUE);
  if (config_.center) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  if (config_.maximized) gtk_window_maximize(w);
  if (config_.fullscreen) gtk_window_fullscreen(w);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(&WebWindow::on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&WebWindow::on_destroy), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(&WebWindow::on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(&WebWindow::on_focus_out), this);
  gtk_widget_show(GTK_WIDGET(view_));
  // The window shows once its page has committed. Mapped earlier, it is drawn
  // (without accelerated compositing, in software on this thread) while the
  // page's first answers wait for the same thread, and shows only white.
  if (config_.visible) {
    reveal_pending_ = true;
    reveal_limit_ = g_timeout_add(kRevealLimitMs, &WebWindow::on_reveal_limit, this);
  }
}

void WebWindow::reveal() {
  if (reveal_limit_) g_source_remove(reveal_limit_);
  reveal_limit_ = 0;
  if (!reveal_pending_ || !window_) return;
  reveal_pending_ = false;
  gtk_widget_show(window_);
  if (config_.focus) gtk_window_present(GTK_WINDOW(window_));
}

gboolean WebWindow::on_reveal_limit(gpointer self_ptr) {
  auto* self = static_cast<WebWindow*>(self_ptr);
  self->reveal_limit_ = 0;
  self->reveal();
  return G_SOURCE_REMOVE;
}

WebWindow::~WebWindow() {
  if (reveal_limit_) g_source_remove(reveal_limit_);
  // The view (and with it the content manager) may outlive this object.
  if (view_) {
    if (auto* content = webkit_web_view_get_user_content_manager(view_))
      g_signal_handlers_disconnect_by_data(content, this);
  }
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    if (view_) g_signal_handlers_disconnect_by_data(view_, this);
    gtk_widget_destroy(window_);
  }
}

bool WebWindow::own_content() const {
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  return uri && is_own_uri(uri, app_.origins());
}

gboolean WebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self_ptr) {
  auto* self = static_cast<WebWindow*>(self_ptr);
  // True from the handler keeps the window (close to tray).
  return self->app_.window_event(WindowEvent{WindowEventKind::CloseRequested, self->config_.label}) ? TRUE : FALSE;
}

void WebWindow::on_destroy(GtkWidget*, gpointer self_ptr) {
  auto* self = static_cast<WebWindow*>(self_ptr);
  self->app_.window_destroyed(self->config_.label);
}

gboolean WebWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer self_ptr) {
  auto* self = static_cast<WebWindow*>(self_ptr);
  self->app_.window_event(WindowEvent{WindowEventKind::Focused, self->config_.label});
  return FALSE;
}

gboolean WebWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer self_ptr) {
  auto* self = static_cast<WebWindow*>(self_ptr);
  self->app_.window_event(WindowEvent{WindowEventKind::Unfocused, self->config_.label});
  return FALSE;
}

gboolean WebWindow::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self_ptr) {
  auto* self = static_cast<WebWindow*>(self_ptr);
  self->app_.page_call(*self, value, reply);
  return TRUE;
}

gboolean WebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self_ptr) {
  auto* self = static_cast<WebWindow*>(self_ptr);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  auto verdict = decide_navigation(uri ? uri : "", type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION,
                                   webkit_navigation_action_is_user_gesture(action), self->app_.origins());
  if (verdict.allow) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  if (verdict.open_externally) {
    self->app_.open_externally(uri);
  } else {
    log_info("refused a navigation that leaves the app");
  }
  return TRUE;
}

void WebWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self_ptr) {
  auto* self = static_cast<WebWindow*>(self_ptr);
  if (event == WEBKIT_LOAD_COMMITTED) {
    // A new document: the old page's listeners are gone with it.
    self->app_.events().clear();
    self->reveal();
  } else if (event == WEBKIT_LOAD_FINISHED && !self->loaded_once_) {
    self->loaded_once_ = true;
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - self->app_.started())
            .count();
    log_info("window " + self->config_.label + " loaded its page " + std::to_string(ms) + " ms after start");
  }
}

void WebWindow::on_view_close(WebKitWebView*, gpointer self_ptr) {
  // The page or an automation session closed the view: close the window.
  static_cast<WebWindow*>(self_ptr)->close();
}

gboolean WebWindow::on_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                          gpointer self_ptr) {
  // Nothing of the page's state lives only in its process: load it again.
  log_error(reason == WEBKIT_WEB_PROCESS_CRASHED ? "the page's web process crashed; reloading"
                                                 : "the page's web process ended; reloading");
  webkit_web_view_reload(view);
  return FALSE;
}

}  // namespace kestrova::shell::gtk
