/*
 * Collects plugins, hooks and options through chained setters, then moves them into a GtkApp in
 * build(), so a builder is good for one build.
 */
#include "gtk_app.h"
#include "gtk_shell.h"

namespace kestrova::shell {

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
Builder& Builder::web_view(WebViewOptions options) {
  web_view_ = std::move(options);
  return *this;
}

Result<Built> Builder::build(AppContext context) {
  if (!context.assets) return make_error("the application context has no asset table");
  // Core plugins go first whatever the order of the setter calls: plugin(A) then core_plugin(B)
  // gives B, A.
  std::vector<std::unique_ptr<Plugin>> all = std::move(core_plugins_);
  for (auto& p : plugins_) all.push_back(std::move(p));
  auto app = std::make_unique<gtk::GtkApp>(std::move(context), std::move(all), std::move(setup_),
                                           std::move(window_event_), std::move(web_view_));
  KESTROVA_TRY(app->init_plugins());
  // An exit requested by this point is not an error: the caller gets a null app with the status,
  // and the GtkApp is destroyed on return.
  if (app->exit_requested()) return Built{nullptr, app->exit_status()};
  return Built{std::move(app), 0};
}

}  // namespace kestrova::shell
