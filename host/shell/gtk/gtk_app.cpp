#include "gtk_app.h"

#include <glib-unix.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "app_scheme.h"
#include "automation.h"
#include "shell/bridge/bridge.h"
#include "shell/core/log.h"
#include "test_tls.h"
#include "web_memory.h"

namespace kestrova::shell::gtk {

namespace {

std::string dump_json(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// The answer may be the vault password or a token.
void wipe_answer(Answer& a) {
  wipe_json(a.value);
  if (!a.text.empty()) explicit_bzero(a.text.data(), a.text.size());
  if (a.body && !a.body->empty()) explicit_bzero(a.body->data(), a.body->size());
}

bool env_is(const char* name, const char* value) {
  const char* v = std::getenv(name);
  return v && std::string_view(v) == value;
}

// The page's own files come from the app's scheme and need no cache; network
// answers kept on disk would hold the request's credentials in the clear.
// What an earlier version left there goes, and an empty file takes the cache
// folder's name, so the network process has nowhere to keep answers.
void keep_no_disk_cache(const std::string& cache_dir) {
  auto cache = std::filesystem::path(cache_dir) / "WebKitCache";
  std::error_code ignored;
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(cache, ignored))) {
    std::filesystem::remove_all(cache, ignored);
    std::filesystem::create_directories(cache.parent_path(), ignored);
    std::ofstream(cache, std::ios::binary);
  }
}

}  // namespace

GtkApp::GtkApp(AppContext context, std::vector<std::unique_ptr<Plugin>> plugins, SetupHook setup,
               WindowEventHandler window_event, WebViewOptions web_view)
    : context_(std::move(context)),
      registry_(context_.capability),
      plugins_(std::move(plugins)),
      setup_(std::move(setup)),
      window_event_(std::move(window_event)),
      web_view_(std::move(web_view)),
      automation_(env_is("KESTROVA_AUTOMATION", "1")),
      main_thread_(std::this_thread::get_id()),
      key_(random_bridge_key()),
      server_(*context_.assets, context_.policy) {
  origins_.push_back(kAppOrigin);
  if (context_.dev_url) origins_.push_back(*context_.dev_url);
  events_.set_sink([this](const std::string& event, const std::set<std::uint64_t>& ids) { deliver_event(event, ids); },
                   [this](std::function<void()> fn) { post_to_main(std::move(fn)); });
}

gboolean GtkApp::drain(gpointer self_ptr) {
  auto* self = static_cast<GtkApp*>(self_ptr);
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
      try {
        fn();
      } catch (const std::exception& e) {
        log_error(std::string("main-thread task failed: ") + e.what());
      }
    }
  }
}

void GtkApp::trim_when_quiet() {
  if (idle_trim_.note(IdleTrim::Clock::now())) g_timeout_add(2000, &GtkApp::on_trim, this);
}

gboolean GtkApp::on_trim(gpointer self_ptr) {
  auto* self = static_cast<GtkApp*>(self_ptr);
  auto wait = self->idle_trim_.fire(IdleTrim::Clock::now());
  if (wait.count() > 0) g_timeout_add(static_cast<guint>(wait.count()), &GtkApp::on_trim, self);
  return G_SOURCE_REMOVE;
}

gboolean GtkApp::on_signal(gpointer self) {
  static_cast<GtkApp*>(self)->request_exit(0);
  return G_SOURCE_CONTINUE;
}

Status GtkApp::create_web_context() {
  // Browser storage must survive restarts: a persistent data manager.
  if (web_view_.data_dir.empty()) return make_error("could not resolve app local data path");
  std::string data_dir = web_view_.data_dir.string();
  std::string cache_dir = web_view_.cache_dir.string();
  keep_no_disk_cache(cache_dir);
  GPtr<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
  WebKitMemoryPressureSettings* pressure = memory_pressure_settings(kWebProcessMemoryPressure);
  web_context_.reset(WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager.get(),
                                                     "memory-pressure-settings", pressure, nullptr)));
  webkit_memory_pressure_settings_free(pressure);
  // One page that never navigates back: no back-forward cache, small memory caches.
  webkit_web_context_set_cache_model(web_context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  register_app_scheme(web_context_.get(), server_);

  if (automation_) {
    allow_automation(web_context_.get(), *this);
    trust_test_certificate(web_context_.get(), web_view_.test_certificate);
  }
  return {};
}

gboolean GtkApp::on_ready(gpointer self_ptr) {
  auto* self = static_cast<GtkApp*>(self_ptr);
  for (const auto& wc : self->context_.config.windows) {
    if (!wc.create) continue;
    auto window = std::make_unique<WebWindow>(*self, wc);
    auto* w = window.get();
    self->windows_[wc.label] = std::move(window);
    w->load(self->context_.dev_url ? *self->context_.dev_url + "/" : app_url_for(wc.url));
  }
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
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "error while running Kestrova: could not open a display\n");
    return 1;
  }
  if (auto s = create_web_context(); !s) {
    std::fprintf(stderr, "%s\n", s.error().c_str());
    return 1;
  }
  if (!context_.icon_png.empty()) {
    GPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
    if (gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(context_.icon_png.data()),
                                context_.icon_png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader.get(), nullptr)) {
      if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader.get())) gtk_window_set_default_icon(icon);
    }
  }
  guint term = g_unix_signal_add(SIGTERM, &GtkApp::on_signal, this);
  guint intr = g_unix_signal_add(SIGINT, &GtkApp::on_signal, this);
  g_idle_add_full(G_PRIORITY_HIGH, &GtkApp::on_ready, this, nullptr);

  loop_running_ = true;
  if (!exit_requested_) gtk_main();
  loop_running_ = false;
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
  post_to_main([dead] {});
  window_event(WindowEvent{WindowEventKind::Destroyed, label});
  if (windows_.empty()) request_exit(exit_requested_ ? exit_status_ : 0);
}

void GtkApp::deliver_event(const std::string& event, const std::set<std::uint64_t>& ids) {
  auto* w = static_cast<WebWindow*>(window("main"));
  if (!w || !w->view()) return;
  std::string script = event_dispatch_script(key_, event, ids);
  webkit_web_view_evaluate_javascript(w->view(), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void GtkApp::page_call(WebWindow& window, JSCValue* value, WebKitScriptMessageReply* reply) {
  // The bridge sends its message as one JSON text: a string crosses from the
  // web process as it is, where an object would be rebuilt here value by value
  // and then written out again. Other values are read as JSON all the same.
  GPtr<gchar> text(jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0));
  auto decoded = decode_page_message(text ? std::string_view(text.get()) : std::string_view());
  // The text may hold the vault password or a token.
  if (text) explicit_bzero(text.get(), std::strlen(text.get()));
  bool own = window.own_content();

  struct Pending {
    GPtr<JSCContext> js;
    GPtr<WebKitScriptMessageReply> reply;
  };
  auto pending =
      std::make_shared<Pending>(Pending{GPtr<JSCContext>(JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))),
                                        GPtr<WebKitScriptMessageReply>(webkit_script_message_reply_ref(reply))});
  // Runs once, on the main thread; the references go with the answer.
  auto deliver = [pending](const Answer& a) {
    Pending p = std::move(*pending);
    if (a.ok) {
      // Sent as JSON text the bridge parses: one string reaches the web process
      // much faster than the same value as an object graph.
      std::string dumped = a.text.empty() ? dump_json(a.value) : std::string();
      JSCContext* js = p.js.get();
      GPtr<JSCValue> v(jsc_value_new_string(js, a.text.empty() ? dumped.c_str() : a.text.c_str()));
      // The answer may be the vault password or a token.
      if (!dumped.empty()) explicit_bzero(dumped.data(), dumped.size());
      if (v && a.body) {
        // [text, body]: the bridge parses the text and sets the body on it.
        GPtr<GBytes> bytes(g_bytes_new_static(a.body->data(), a.body->size()));
        GPtr<GPtrArray> items(g_ptr_array_new_with_free_func(g_object_unref));
        g_ptr_array_add(items.get(), v.release());
        g_ptr_array_add(items.get(), jsc_value_new_string_from_bytes(js, bytes.get()));
        v.reset(jsc_value_new_array_from_garray(js, items.get()));
      }
      if (v) {
        webkit_script_message_reply_return_value(p.reply.get(), v.get());
      } else {
        webkit_script_message_reply_return_error_message(p.reply.get(), "The host's answer could not be read.");
      }
    } else if (a.error.find('\0') != std::string::npos) {
      // An error message is a C string and would end at the NUL: such a text
      // goes whole, as the one item of a list, which the bridge rejects with.
      GPtr<GBytes> bytes(g_bytes_new(a.error.data(), a.error.size()));
      GPtr<GPtrArray> items(g_ptr_array_new_with_free_func(g_object_unref));
      g_ptr_array_add(items.get(), jsc_value_new_string_from_bytes(p.js.get(), bytes.get()));
      GPtr<JSCValue> list(jsc_value_new_array_from_garray(p.js.get(), items.get()));
      webkit_script_message_reply_return_value(p.reply.get(), list.get());
    } else {
      webkit_script_message_reply_return_error_message(p.reply.get(), a.error.c_str());
    }
  };
  Reply r([this, deliver](Answer a) {
    if (on_main_thread()) {
      deliver(a);
      wipe_answer(a);
      trim_when_quiet();
    } else {
      post_to_main([this, deliver, a = std::move(a)]() mutable {
        deliver(a);
        wipe_answer(a);
        trim_when_quiet();
      });
    }
  });

  if (!decoded) {
    r.fail(own ? decoded.error() : std::string(kRefusedMessageText));
    return;
  }
  auto call = accept_page_message(std::move(*decoded), key_, own);
  if (!call) {
    r.fail(call.error());
    return;
  }
  registry_.dispatch(CallContext{window.label(), own}, call->name, std::move(call->args), r);
  // The handlers have taken what they keep; the password or a token may be in here.
  wipe_json(call->args);
  wipe_json(*decoded);
}

}  // namespace kestrova::shell::gtk
