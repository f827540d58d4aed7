/*
 * Runs the application as a GTK main loop around WebKit web views. Builder::build makes the GtkApp
 * and initialises the plugins; run() then creates the web context, and the loop's first callback
 * opens the windows and calls the setup hook. A page message travels from WebWindow::on_message to
 * GtkApp::page_call, which checks it and dispatches it to the registry; the answer returns through
 * the message's reply object, on the main thread. Other threads reach GTK and WebKit only by way
 * of the post_to_main queue. When the last window is destroyed the app asks itself to exit.
 */
#include "gtk_shell.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "plugins/paths/paths.h"
#include "shell/assets/asset_server.h"
#include "shell/bridge/bridge.h"
#include "shell/core/log.h"

namespace kestrova::shell {

namespace {

constexpr const char* kChannelName = "kestrova";

// The replace handler turns invalid UTF-8 into the replacement character. The default handler
// would throw, and an answer holding such bytes would never reach the page.
std::string dump_json(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// The match is exact: with "1" expected, a variable set to "true" or left unset gives false.
bool env_is(const char* name, const char* value) {
  const char* v = std::getenv(name);
  return v && std::string_view(v) == value;
}

class GtkApp;

// The main window: a GtkWindow holding one WebKitWebView.
class WebWindow : public Window {
 public:
  WebWindow(GtkApp& app, const WindowConfig& config);
  ~WebWindow() override;

  std::string label() const override { return config_.label; }
  void show() override {
    if (window_) gtk_widget_show(window_);
  }
  void unminimize() override {
    if (window_) gtk_window_deiconify(GTK_WINDOW(window_));
  }
  void set_focus() override {
    if (window_) gtk_window_present_with_time(GTK_WINDOW(window_), GDK_CURRENT_TIME);
  }
  void hide() override {
    if (window_) gtk_widget_hide(window_);
  }
  bool is_visible() const override { return window_ && gtk_widget_get_visible(window_); }
  // Takes the same route as the user's close button: "delete-event" fires, and the window event
  // handler may keep the window. close() below destroys the window without asking.
  void request_close() override {
    if (window_) gtk_window_close(GTK_WINDOW(window_));
  }

  WebKitWebView* view() const { return view_; }
  void load(const std::string& uri) { webkit_web_view_load_uri(view_, uri.c_str()); }
  void close() {
    if (window_) gtk_widget_destroy(window_);
  }
  // For use once GTK is already destroying the widgets. With both pointers null, show, hide and
  // the other calls do nothing, and the destructor neither disconnects nor destroys again.
  void forget_widgets() {
    window_ = nullptr;
    view_ = nullptr;
  }
  bool own_content() const;

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_view_close(WebKitWebView*, gpointer self);
  static gboolean on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);

  GtkApp& app_;
  WindowConfig config_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool loaded_once_ = false;
};

// Members such as windows_ carry no lock and belong to the thread that constructed the app, which
// is also the one that must call run(). post_to_main and request_exit have a path for callers on
// other threads.
class GtkApp : public AppHandle, public App {
 public:
  GtkApp(AppContext context, std::vector<std::unique_ptr<Plugin>> plugins, SetupHook setup,
         WindowEventHandler window_event, InvokeHandler invoke)
      : context_(std::move(context)),
        registry_(context_.capability),
        plugins_(std::move(plugins)),
        setup_(std::move(setup)),
        window_event_(std::move(window_event)),
        invoke_(std::move(invoke)),
        automation_(env_is("KESTROVA_AUTOMATION", "1")),
        main_thread_(std::this_thread::get_id()),
        key_(random_bridge_key()),
        server_(*context_.assets, context_.policy) {
    // This list decides which pages get the bridge script, whose messages count as the app's own
    // and where navigation may go. The dev server joins it only when one is configured.
    origins_.push_back(kAppOrigin);
    if (context_.dev_url) origins_.push_back(*context_.dev_url);
    // The hub gets one function that runs a script in the page and one that moves work to the main
    // thread, where such a script has to be evaluated.
    events_.set_sink([this](const std::string& event, const std::set<std::uint64_t>& ids) { deliver_event(event, ids); },
                     [this](std::function<void()> fn) { post_to_main(std::move(fn)); });
    // The fallback passes the app handle on in place of the CallContext, so the handler does not
    // learn which window made the call.
    if (invoke_) {
      registry_.set_fallback([this](const CallContext&, const std::string& name, const json& args, const Reply& reply) {
        return invoke_(*this, name, args, reply);
      });
    }
  }

  ~GtkApp() override {
    windows_.clear();
    // Later plugins may rely on earlier ones: take them down in reverse.
    while (!plugins_.empty()) plugins_.pop_back();
    // Still null when run() was not reached, as when a plugin asked to exit during initialisation.
    // It is a plain pointer, so its reference has to be given back by hand, after the windows that
    // use it.
    if (web_context_) g_object_unref(web_context_);
  }

  // Initialises the plugins in order; stops early when one asks to exit.
  Status init_plugins() {
    for (auto& p : plugins_) {
      auto status = p->init(*this);
      if (!status) return make_error("plugin " + p->name() + ": " + status.error());
      // Stopping here still returns success. build() tells an early exit from a complete start by
      // asking exit_requested() afterwards.
      if (exit_requested_) break;
    }
    return {};
  }
  bool exit_requested() const { return exit_requested_; }
  int exit_status() const { return exit_status_; }

  // AppHandle
  Window* window(std::string_view label) override {
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second.get();
  }
  void post_to_main(std::function<void()> fn) override {
    bool schedule = false;
    {
      std::lock_guard lock(queue_mutex_);
      queue_.push_back(std::move(fn));
      if (!drain_scheduled_) drain_scheduled_ = schedule = true;
    }
    // G_PRIORITY_DEFAULT puts the drain ahead of GTK's layout and redraw, which run at lower
    // priority. The source is added after the lock is released, and the flag ensures that only one
    // caller gets here per drain.
    if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, &GtkApp::drain, this, nullptr);
  }
  void request_exit(int status) override {
    exit_requested_ = true;
    exit_status_ = status;
    // Before the loop runs, the two fields are the whole request: init_plugins stops on the flag,
    // and run() tests it before entering gtk_main.
    if (!loop_running_) return;
    if (on_main_thread()) {
      gtk_main_quit();
    } else {
      // GTK calls belong on the main thread, so from elsewhere the quit waits its turn behind the
      // functions already queued.
      post_to_main([] { gtk_main_quit(); });
    }
  }
  Registry& registry() override { return registry_; }
  EventHub& events() override { return events_; }
  StateRegistry& state() override { return state_; }
  bool automation() const override { return automation_; }
  void set_external_link_handler(std::function<void(const std::string&)> handler) override {
    external_link_ = std::move(handler);
  }

  // App
  AppHandle& handle() override { return *this; }
  int run() override;

  // For the windows.
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  const std::vector<std::string>& origins() const { return origins_; }
  const std::string& key() const { return key_; }
  WebKitWebContext* web_context() const { return web_context_; }
  const AppContext& context() const { return context_; }
  void page_call(WebWindow& window, JSCValue* value, WebKitScriptMessageReply* reply);
  void open_externally(const std::string& uri) {
    if (external_link_) {
      external_link_(uri);
    } else {
      log_info("refused a link that leaves the app (no opener is registered)");
    }
  }
  // Without a handler the answer is false, which on_delete reads as permission to close the
  // window.
  bool window_event(const WindowEvent& e) { return window_event_ ? window_event_(e) : false; }
  void window_destroyed(const std::string& label);
  std::chrono::steady_clock::time_point started() const { return started_; }

 private:
  static gboolean drain(gpointer self);
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self);
  static gboolean on_ready(gpointer self);
  static gboolean on_signal(gpointer self);

  Status create_web_context();
  void trust_test_certificate();
  void deliver_event(const std::string& event, const std::set<std::uint64_t>& ids);

  AppContext context_;
  Registry registry_;
  EventHub events_;
  StateRegistry state_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  SetupHook setup_;
  WindowEventHandler window_event_;
  InvokeHandler invoke_;
  std::function<void(const std::string&)> external_link_;
  bool automation_;
  std::thread::id main_thread_;
  std::string key_;
  std::vector<std::string> origins_;
  AssetServer server_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();

  // Held only to touch queue_ and drain_scheduled_, not while a queued function runs.
  std::mutex queue_mutex_;
  std::deque<std::function<void()>> queue_;
  bool drain_scheduled_ = false;

  bool exit_requested_ = false;
  int exit_status_ = 0;
  bool loop_running_ = false;
  WebKitWebContext* web_context_ = nullptr;
  std::map<std::string, std::unique_ptr<WebWindow>> windows_;
};

// ---- GtkApp ---------------------------------------------------------------

gboolean GtkApp::drain(gpointer self_ptr) {
  auto* self = static_cast<GtkApp*>(self_ptr);
  // Each pass takes the whole queue under the lock and runs it unlocked, so a task may call
  // post_to_main without deadlock; what it adds runs in the next pass. The flag is cleared under
  // the same lock that saw the queue empty. A concurrent post is therefore either picked up here
  // or schedules a new source, and none is stranded.
  for (;;) {
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(self->queue_mutex_);
      if (self->queue_.empty()) {
        self->drain_scheduled_ = false;
        return G_SOURCE_REMOVE;
      }
      batch.swap(self->queue_);
    }
    for (auto& fn : batch) {
      // Catching per task lets the rest of the batch run, and keeps the exception from unwinding
      // through GLib's C frames, which called this function.
      try {
        fn();
      } catch (const std::exception& e) {
        log_error(std::string("main-thread task failed: ") + e.what());
      }
    }
  }
}

gboolean GtkApp::on_signal(gpointer self) {
  // GLib calls this from the main loop and not from the signal context itself, so locking and GTK
  // calls are allowed. The source stays installed because run() removes it by id after the loop.
  static_cast<GtkApp*>(self)->request_exit(0);
  return G_SOURCE_CONTINUE;
}

void GtkApp::trust_test_certificate() {
  // Test-only trust, and only in automation mode.
  const char* file = std::getenv("KESTROVA_TEST_TLS_CERT");
  // Three conditions have to hold: automation mode is on, the variable is set, and it is not
  // empty. Otherwise certificate checking stays as WebKit does it.
  if (!automation_ || !file || !*file) return;
  GError* error = nullptr;
  GTlsCertificate* cert = g_tls_certificate_new_from_file(file, &error);
  if (!cert) {
    log_warn(std::string("could not read the test certificate: ") + (error ? error->message : "unknown error"));
    if (error) g_error_free(error);
    return;
  }
  // The exception is added for each DNS name and IP address the certificate itself carries, and
  // for no other host. Either list may be null when the certificate has no such entries.
  if (GPtrArray* names = g_tls_certificate_get_dns_names(cert)) {
    for (guint i = 0; i < names->len; ++i) {
      gsize size = 0;
      auto* data = static_cast<const char*>(g_bytes_get_data(static_cast<GBytes*>(names->pdata[i]), &size));
      // GBytes data has a length and no promised terminator, so it is copied into a string before
      // being passed on as a C string.
      std::string host(data, size);
      webkit_web_context_allow_tls_certificate_for_host(web_context_, cert, host.c_str());
    }
    g_ptr_array_unref(names);
  }
  if (GPtrArray* ips = g_tls_certificate_get_ip_addresses(cert)) {
    for (guint i = 0; i < ips->len; ++i) {
      gchar* text = g_inet_address_to_string(static_cast<GInetAddress*>(ips->pdata[i]));
      webkit_web_context_allow_tls_certificate_for_host(web_context_, cert, text);
      g_free(text);
    }
    g_ptr_array_unref(ips);
  }
  g_object_unref(cert);
}

Status GtkApp::create_web_context() {
  // Browser storage must survive restarts: a persistent data manager.
  auto data = paths::resolve(paths::BaseDirectory::AppLocalData);
  auto cache = paths::resolve(paths::BaseDirectory::AppCache);
  if (!data) return make_error("could not resolve app local data path");
  std::string data_dir = (*data / "webview").string();
  // Only the data directory is essential. If the cache directory cannot be resolved, the cache
  // goes to "webview-cache" beside "webview" in the data directory, so the two do not mix.
  std::string cache_dir = cache ? (*cache / "webview").string() : (*data / "webview-cache").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                                      "base-cache-directory", cache_dir.c_str(), nullptr);
  web_context_ = webkit_web_context_new_with_website_data_manager(manager);
  // The context holds its own reference to the manager, so the local one is dropped.
  g_object_unref(manager);

  webkit_web_context_register_uri_scheme(web_context_, kAppScheme, &GtkApp::on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  // Pages of a custom scheme are not a secure context by default, and web features that demand one
  // would be missing. The CORS registration lets requests to the scheme work across origins. Both
  // are in place before on_ready loads the first page.
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);

  // An automation session does not open a window of its own: its "create-web-view" signal ends in
  // on_create_web_view, which hands over the view of the main window.
  if (automation_) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(&GtkApp::on_automation_started), this);
    trust_test_certificate();
  }
  return {};
}

void GtkApp::on_scheme_request(WebKitURISchemeRequest* request, gpointer self_ptr) {
  auto* self = static_cast<GtkApp*>(self_ptr);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  AssetResponse r;
  // G_URI_FLAGS_ENCODED leaves percent escapes in the path, so the server receives "%20" and not a
  // space. An unparsable address, or a host other than "app", gets a plain 404 without asking the
  // server.
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
  if (!parsed || g_strcmp0(g_uri_get_host(parsed), "app") != 0) {
    r.status = 404;
    r.content_type = "text/plain; charset=utf-8";
    r.body = "Not found";
  } else {
    r = self->server_.serve(g_uri_get_path(parsed));
  }
  if (parsed) g_uri_unref(parsed);

  // g_bytes_new copies the body. WebKit may read the stream after this function has returned and r
  // is gone.
  GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, r.content_type.c_str());
  // Replaces every header: Content-Type goes in again.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", r.content_type.c_str());
  if (!r.policy.empty()) soup_message_headers_append(headers, "Content-Security-Policy", r.policy.c_str());
  // The response takes ownership of the headers, which is why they are missing from the releases
  // below.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void GtkApp::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Kestrova");
  webkit_application_info_set_version(info, 0, 1, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkApp::on_create_web_view), self);
}

WebKitWebView* GtkApp::on_create_web_view(WebKitAutomationSession*, gpointer self_ptr) {
  auto* self = static_cast<GtkApp*>(self_ptr);
  // The cast holds because windows_ stores nothing but WebWindow objects. Once the main window is
  // gone, the session gets null.
  auto* w = static_cast<WebWindow*>(self->window("main"));
  return w ? w->view() : nullptr;
}

gboolean GtkApp::on_ready(gpointer self_ptr) {
  auto* self = static_cast<GtkApp*>(self_ptr);
  for (const auto& wc : self->context_.config.windows) {
    if (!wc.create) continue;
    auto window = std::make_unique<WebWindow>(*self, wc);
    auto* w = window.get();
    // The window is in the map before its page starts loading, so a lookup by label already finds
    // it. If two entries share a label, the later window replaces and destroys the earlier.
    self->windows_[wc.label] = std::move(window);
    // With a dev server every window loads that server's root, and wc.url is used only for the
    // packaged pages.
    w->load(self->context_.dev_url ? *self->context_.dev_url + "/" : app_url_for(wc.url));
  }
  // The hook runs after the windows are created, so it can look them up by label. If it fails,
  // request_exit(1) quits the running loop and run() returns 1.
  if (self->setup_) {
    Status status = self->setup_(*self);
    if (!status) {
      std::string text = "error while running setup hook: " + status.error();
      log_error(text);
      std::fprintf(stderr, "%s\n", text.c_str());
      self->request_exit(1);
    }
  }
  return G_SOURCE_REMOVE;
}

int GtkApp::run() {
  // Unlike gtk_init, this variant reports a missing display instead of ending the process, so
  // run() can return a status.
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "error while running Kestrova: could not open a display\n");
    return 1;
  }
  if (auto s = create_web_context(); !s) {
    std::fprintf(stderr, "%s\n", s.error().c_str());
    return 1;
  }
  if (!context_.icon_png.empty()) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(context_.icon_png.data()),
                                context_.icon_png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      // The pixbuf belongs to the loader. GTK takes its own reference, so the loader can be
      // released below. An image that cannot be decoded only leaves the app without an icon.
      if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_default_icon(icon);
    }
    g_object_unref(loader);
  }
  guint term = g_unix_signal_add(SIGTERM, &GtkApp::on_signal, this);
  guint intr = g_unix_signal_add(SIGINT, &GtkApp::on_signal, this);
  // High priority puts on_ready ahead of a drain that plugins scheduled while initialising. Tasks
  // they posted then find the windows already created.
  g_idle_add_full(G_PRIORITY_HIGH, &GtkApp::on_ready, this, nullptr);

  loop_running_ = true;
  // An exit requested before this point left only its flag, as there was no loop to quit. Without
  // the test the loop would start and miss it.
  if (!exit_requested_) gtk_main();
  loop_running_ = false;
  // Both sources hold a raw pointer to this object and must not stay installed after run().
  g_source_remove(term);
  g_source_remove(intr);
  // Each window disconnects its handlers before its widgets go.
  windows_.clear();
  return exit_status_;
}

void GtkApp::window_destroyed(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  it->second->forget_widgets();
  // Keep the object until the loop is idle: we are inside its own signal.
  auto dead = std::shared_ptr<WebWindow>(std::move(it->second));
  windows_.erase(it);
  // The empty function exists for its capture: the window object lives until drain throws the
  // finished batch away. A shared_ptr is needed because std::function requires a callable that can
  // be copied.
  post_to_main([dead] {});
  // The window has left the map by now, so a handler that looks up this label gets null.
  window_event(WindowEvent{WindowEventKind::Destroyed, label});
  // Closing the last window ends the app with status 0. If an exit is already under way, say with
  // status 1 from a failed setup hook, that status is kept.
  if (windows_.empty()) request_exit(exit_requested_ ? exit_status_ : 0);
}

void GtkApp::deliver_event(const std::string& event, const std::set<std::uint64_t>& ids) {
  auto* w = static_cast<WebWindow*>(window("main"));
  // Events go to the window labelled "main". When it is gone the event is dropped and not stored
  // for later.
  if (!w || !w->view()) return;
  std::string script = event_dispatch_script(key_, event, ids);
  webkit_web_view_evaluate_javascript(w->view(), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void GtkApp::page_call(WebWindow& window, JSCValue* value, WebKitScriptMessageReply* reply) {
  // A value with no JSON form, such as undefined, gives null here. The decoder then receives an
  // empty text.
  gchar* text = jsc_value_to_json(value, 0);
  auto decoded = decode_page_message(text ? std::string_view(text) : std::string_view());
  // The text may hold the vault password or a token.
  if (text) explicit_bzero(text, std::strlen(text));
  g_free(text);
  // Read once, before anything is dispatched. The same answer chooses the error text, goes into
  // acceptance and is recorded in the CallContext.
  bool own = window.own_content();

  // A handler may answer long after this function has returned, so the script context and the
  // reply are each kept by a reference. deliver releases both at its end and must therefore run
  // exactly once per call.
  JSCContext* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  webkit_script_message_reply_ref(reply);
  auto deliver = [js, reply](const Answer& a) {
    if (a.ok) {
      // Sent as JSON text the bridge parses: one string reaches the web process
      // much faster than the same value as an object graph.
      std::string body = dump_json(a.value);
      JSCValue* v = jsc_value_new_string(js, body.c_str());
      // The answer may be the vault password or a token.
      explicit_bzero(body.data(), body.size());
      if (v) {
        webkit_script_message_reply_return_value(reply, v);
        g_object_unref(v);
      } else {
        webkit_script_message_reply_return_error_message(reply, "The host's answer could not be read.");
      }
    } else if (a.error.find('\0') != std::string::npos) {
      // An error message is a C string and would end at the NUL: such a text
      // goes whole, as the one item of a list, which the bridge rejects with.
      GBytes* bytes = g_bytes_new(a.error.data(), a.error.size());
      GPtrArray* items = g_ptr_array_new_with_free_func(g_object_unref);
      // The text is passed by length. An error of the three characters a, NUL, b arrives whole as
      // the single list item, where the plain message route would deliver just "a".
      g_ptr_array_add(items, jsc_value_new_string_from_bytes(js, bytes));
      g_bytes_unref(bytes);
      JSCValue* list = jsc_value_new_array_from_garray(js, items);
      // The script array holds its own references to the items, so the GLib array can let go of
      // its own.
      g_ptr_array_unref(items);
      webkit_script_message_reply_return_value(reply, list);
      g_object_unref(list);
    } else {
      webkit_script_message_reply_return_error_message(reply, a.error.c_str());
    }
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  };
  // Answers may come from any thread, but script values and WebKit replies belong to the main one.
  // There the answer is delivered at once; elsewhere it is moved into a queued task. On both paths
  // it is wiped only after delivery.
  Reply r([this, deliver](Answer a) {
    if (on_main_thread()) {
      deliver(a);
      wipe_json(a.value);
    } else {
      post_to_main([deliver, a = std::move(a)]() mutable {
        deliver(a);
        wipe_json(a.value);
      });
    }
  });

  if (!decoded) {
    // The app's own page is told why decoding failed. A foreign page gets one fixed text that
    // reveals nothing of the reason.
    r.fail(own ? decoded.error() : std::string(kRefusedMessageText));
    return;
  }
  // Decoding checks only the form. The message must also be accepted against the bridge key and
  // the page's origin before the registry sees it.
  auto call = accept_page_message(*decoded, key_, own);
  if (!call) {
    r.fail(call.error());
    return;
  }
  registry_.dispatch(CallContext{window.label(), own}, call->name, call->args, r);
  // The handlers have taken what they keep; the password or a token may be in here.
  wipe_json(call->args);
  wipe_json(*decoded);
}

// ---- WebWindow ------------------------------------------------------------

WebWindow::WebWindow(GtkApp& app, const WindowConfig& config) : app_(app), config_(config) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kChannelName, nullptr);
  // The signal detail narrows the subscription to one channel, here
  // "script-message-with-reply-received::kestrova".
  g_signal_connect(content, (std::string("script-message-with-reply-received::") + kChannelName).c_str(),
                   G_CALLBACK(&WebWindow::on_message), this);
  std::string script = bridge_script(app.key(), app.origins(), app.automation());
  std::vector<std::string> patterns;
  for (const auto& o : app.origins()) patterns.push_back(user_script_pattern(o));
  // These pointers refer into patterns, so that vector must be complete first: growing it later
  // could move the strings. WebKit finds the end of the list by the closing null.
  std::vector<const char*> allow;
  for (const auto& p : patterns) allow.push_back(p.c_str());
  allow.push_back(nullptr);
  // Injecting at document start makes the bridge available before the page's own scripts run.
  // Frames inside the page do not get it, and neither do pages outside the allowed patterns.
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow.data(), nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  // The context and content manager can be set only while the view is being constructed, so the
  // bridge script and message handler were prepared first. The view keeps its own references, and
  // the local ones are dropped.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.web_context(), "user-content-manager",
                                       content, "settings", settings, "is-controlled-by-automation",
                                       app.automation() ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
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
  // The container takes over the view's floating reference. view_ is thus only borrowed, and
  // destroying the window takes the view along.
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(&WebWindow::on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&WebWindow::on_destroy), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(&WebWindow::on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(&WebWindow::on_focus_out), this);
  // Showing a window does not show its children. The view is made visible here so that a window
  // configured as hidden has content when show() is called later.
  gtk_widget_show(GTK_WIDGET(view_));
  if (config_.visible) {
    gtk_widget_show(window_);
    if (config_.focus) gtk_window_present(w);
  }
}

WebWindow::~WebWindow() {
  // The view (and with it the content manager) may outlive this object.
  if (view_) {
    if (auto* content = webkit_web_view_get_user_content_manager(view_)) g_signal_handlers_disconnect_by_data(content, this);
  }
  // The handlers go before the widget. Otherwise gtk_widget_destroy would fire "destroy", and
  // on_destroy would call window_destroyed, which changes windows_ while that map may be in the
  // middle of being cleared.
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    if (view_) g_signal_handlers_disconnect_by_data(view_, this);
    gtk_widget_destroy(window_);
  }
}

bool WebWindow::own_content() const {
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  // A view that has not loaded anything has no address and does not count as the app's own.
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
  // FALSE lets GTK continue with its own focus handling; the handler's result is not used for
  // focus events.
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
  // TRUE tells WebKit the message is taken. The answer may follow later through the reply object
  // that page_call has kept.
  return TRUE;
}

gboolean WebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self_ptr) {
  auto* self = static_cast<WebWindow*>(self_ptr);
  // Response decisions are left to WebKit's default. They are also of another type, for which the
  // cast below would be wrong.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  auto verdict = decide_navigation(uri ? uri : "", type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION,
                                   webkit_navigation_action_is_user_gesture(action), self->app_.origins());
  if (verdict.allow) {
    // Returning TRUE means that the decision was made here, so each path has to call use or ignore
    // first.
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
  // Only at commit does the new document replace the old one. A navigation that was refused does
  // not get this far, so the current page keeps its listeners.
  if (event == WEBKIT_LOAD_COMMITTED) {
    // A new document: the old page's listeners are gone with it.
    self->app_.events().clear();
  } else if (event == WEBKIT_LOAD_FINISHED && !self->loaded_once_) {
    // Only the first finished load is logged, because after a reload the time since start would
    // say nothing about startup.
    self->loaded_once_ = true;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                    self->app_.started())
                  .count();
    log_info("window " + self->config_.label + " loaded its page " + std::to_string(ms) + " ms after start");
  }
}

// Ends in close(), so "delete-event" is not raised and the handler that can keep a window open is
// not asked.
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

}  // namespace

// ---- Builder --------------------------------------------------------------

Builder& Builder::core_plugin(std::unique_ptr<Plugin> plugin) {
  core_plugins_.push_back(std::move(plugin));
  return *this;
}
Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}
Builder& Builder::on_window_event(WindowEventHandler handler) {
  window_event_ = std::move(handler);
  return *this;
}
Builder& Builder::invoke_handler(InvokeHandler handler) {
  invoke_ = std::move(handler);
  return *this;
}

Result<Built> Builder::build(AppContext context) {
  // Checked before anything is moved out of the builder, because the GtkApp constructor
  // dereferences this pointer.
  if (!context.assets) return make_error("the application context has no asset table");
  // Core plugins come first whatever the order of the builder calls. With plugin(A) and then
  // core_plugin(B), B is initialised before A and destroyed after it. The lists and hooks are
  // moved out, so a builder serves for one build.
  std::vector<std::unique_ptr<Plugin>> all = std::move(core_plugins_);
  for (auto& p : plugins_) all.push_back(std::move(p));
  auto app = std::make_unique<GtkApp>(std::move(context), std::move(all), std::move(setup_),
                                      std::move(window_event_), std::move(invoke_));
  KESTROVA_TRY(app->init_plugins());
  // A null app together with a status means there is nothing to run, and the caller should end
  // with that status. No display is needed on this path, as GTK is first initialised in run().
  if (app->exit_requested()) return Built{nullptr, app->exit_status()};
  return Built{std::move(app), 0};
}

}  // namespace kestrova::shell
