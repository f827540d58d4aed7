/*
 * Ties GTK and WebKit signals to a Window the application can drive. The constructor builds the
 * view and the window around it; the static callbacks get the object back as their last argument
 * and hand window events, page messages and destruction to GtkApp. A window configured visible
 * stays hidden until its page commits or a timer runs out, whichever comes first. Once the widgets
 * are destroyed, forget_widgets has to clear both pointers, because the null checks here rely on
 * it.
 */
#pragma once
// The main window: a GtkWindow holding one WebKitWebView, whose page talks to
// the host through the "kestrova" script message channel.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "shell/context/context.h"
#include "shell/core/app_handle.h"

namespace kestrova::shell::gtk {

class GtkApp;

class WebWindow : public Window {
 public:
  WebWindow(GtkApp& app, const WindowConfig& config);
  ~WebWindow() override;

  std::string label() const override { return config_.label; }
  void show() override {
    reveal_pending_ = false;
    if (window_) gtk_widget_show(window_);
  }
  void unminimize() override {
    if (window_) gtk_window_deiconify(GTK_WINDOW(window_));
  }
  void minimize() override {
    if (window_) gtk_window_iconify(GTK_WINDOW(window_));
  }
  void set_focus() override {
    if (window_) gtk_window_present_with_time(GTK_WINDOW(window_), GDK_CURRENT_TIME);
  }
  void hide() override {
    // Without this, a page that commits after the hide would bring the window back.
    reveal_pending_ = false;
    if (window_) gtk_widget_hide(window_);
  }
  bool is_visible() const override { return window_ && gtk_widget_get_visible(window_); }
  void request_close() override {
    if (window_) gtk_window_close(GTK_WINDOW(window_));
  }

  WebKitWebView* view() const { return view_; }
  void load(const std::string& uri) { webkit_web_view_load_uri(view_, uri.c_str()); }
  // Destroys the window at once, whereas request_close goes through delete-event, where the app
  // can refuse.
  void close() {
    if (window_) gtk_widget_destroy(window_);
  }
  void forget_widgets() {
    window_ = nullptr;
    view_ = nullptr;
  }
  // False without a view or a URI; otherwise tests the view's current URI against the app's
  // origins.
  bool own_content() const;

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type,
                                   gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_view_close(WebKitWebView*, gpointer self);
  static gboolean on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  static gboolean on_reveal_limit(gpointer self);
  // Shows a window the configuration makes visible, once.
  void reveal();

  GtkApp& app_;
  WindowConfig config_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool loaded_once_ = false;
  bool reveal_pending_ = false;
  // Source id of the reveal timer, 0 when none is running; the destructor removes it so it cannot
  // fire on a dead object.
  guint reveal_limit_ = 0;
};

}  // namespace kestrova::shell::gtk
