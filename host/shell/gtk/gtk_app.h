/*
 * Plugins are initialised first, then run() takes over and the windows come and go inside its
 * loop. Work from other threads enters through post_to_main, which queues a function and has the
 * loop call drain. An exit request is kept as a flag and a status, so it counts before the loop
 * starts as well as during it. Teardown goes from windows to plugins to the web context.
 */
#pragma once
// The application on GTK: the plugins, the registry and the event hub, the
// main-thread queue, the web context and the windows, and the loop that runs
// them. The shell's one AppHandle.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "glib_ptr.h"
#include "gtk_shell.h"
#include "shell/assets/asset_server.h"
#include "shell/core/log.h"
#include "shell/core/memory.h"
#include "web_window.h"

namespace kestrova::shell::gtk {

class GtkApp : public AppHandle, public App {
 public:
  GtkApp(AppContext context, std::vector<std::unique_ptr<Plugin>> plugins, SetupHook setup,
         WindowEventHandler window_event, WebViewOptions web_view);

  ~GtkApp() override {
    // The windows hold on to this object and may still call into it, so they go while the plugins,
    // registry and event hub are alive.
    windows_.clear();
    // Later plugins may rely on earlier ones: take them down in reverse.
    while (!plugins_.empty()) plugins_.pop_back();
  }

  // Initialises the plugins in order; stops early when one asks to exit.
  Status init_plugins() {
    for (auto& p : plugins_) {
      auto status = p->init(*this);
      if (!status) return make_error("plugin " + p->name() + ": " + status.error());
      if (exit_requested_) break;
    }
    return {};
  }
  bool exit_requested() const { return exit_requested_; }
  int exit_status() const { return exit_status_; }

  // AppHandle
  Window* window(std::string_view label) override {
    auto it = windows_.find(std::string(label));
    // The map keeps ownership. The pointer is good only until that window is destroyed, and an
    // unknown label gives null.
    return it == windows_.end() ? nullptr : it->second.get();
  }
  void post_to_main(std::function<void()> fn) override {
    bool schedule = false;
    {
      std::lock_guard lock(queue_mutex_);
      queue_.push_back(std::move(fn));
      // The first post after a finished drain sets both flags and adds an idle source. Later posts
      // find drain_scheduled_ set and only queue, so ten posts in a row cost one source.
      if (!drain_scheduled_) drain_scheduled_ = schedule = true;
    }
    if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, &GtkApp::drain, this, nullptr);
  }
  void request_exit(int status) override {
    exit_requested_ = true;
    exit_status_ = status;
    // Without a running loop there is nothing to quit. The flag and status stay behind for
    // init_plugins and for the caller to read.
    if (!loop_running_) return;
    if (on_main_thread()) {
      gtk_main_quit();
    } else {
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
  WebKitWebContext* web_context() const { return web_context_.get(); }
  const AppContext& context() const { return context_; }
  void page_call(WebWindow& window, JSCValue* value, WebKitScriptMessageReply* reply);
  void open_externally(const std::string& uri) {
    if (external_link_) {
      external_link_(uri);
    } else {
      log_info("refused a link that leaves the app (no opener is registered)");
    }
  }
  bool window_event(const WindowEvent& e) { return window_event_ ? window_event_(e) : false; }
  void window_destroyed(const std::string& label);
  std::chrono::steady_clock::time_point started() const { return started_; }

 private:
  static gboolean drain(gpointer self);
  static gboolean on_ready(gpointer self);
  static gboolean on_signal(gpointer self);
  static gboolean on_trim(gpointer self);
  void trim_when_quiet();

  Status create_web_context();
  void deliver_event(const std::string& event, const std::set<std::uint64_t>& ids);

  AppContext context_;
  Registry registry_;
  EventHub events_;
  StateRegistry state_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  SetupHook setup_;
  WindowEventHandler window_event_;
  WebViewOptions web_view_;
  std::function<void(const std::string&)> external_link_;
  bool automation_;
  std::thread::id main_thread_;
  std::string key_;
  std::vector<std::string> origins_;
  AssetServer server_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();

  // Guards queue_ and drain_scheduled_ together. They must change under one lock, or a post could
  // see a drain as pending that has already decided to stop.
  std::mutex queue_mutex_;
  std::deque<std::function<void()>> queue_;
  bool drain_scheduled_ = false;
  // What a burst of calls left in the heap goes back once the calls stop.
  IdleTrim idle_trim_{std::chrono::seconds(2)};

  bool exit_requested_ = false;
  int exit_status_ = 0;
  bool loop_running_ = false;
  // The member order alone puts this after windows_ only. plugins_ is declared above and would
  // outlive it, so the destructor body empties that list by hand.
  GPtr<WebKitWebContext> web_context_;  // let go after the windows and plugins
  std::map<std::string, std::unique_ptr<WebWindow>> windows_;
};

}  // namespace kestrova::shell::gtk
