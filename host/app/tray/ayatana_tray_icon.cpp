/*
 * Turns the menu model into a GtkMenu and hands it to an Ayatana indicator, which owns it from
 * then on. Clickable items carry their id and an activation record, so a click, from the user or
 * from activate(), ends in one shared callback with that id. A menu set off the main thread is
 * queued to the GLib loop and applied only if its generation is still the newest. The indicator
 * reads its image from a file, so the PNG bytes are written out before it is created.
 */
#include "ayatana_tray_icon.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <atomic>
#include <cstdint>
#include <thread>

namespace kestrova::app::tray {
namespace {

constexpr const char* kIdKey = "kestrova-tray-id";
constexpr const char* kIconFile = "kestrova-tray-icon.png";
constexpr const char* kFallbackIconName = "application-x-executable";

// Undoes escape_mnemonic the way GTK shows a label with mnemonics.
std::string shown_label(const char* label) {
  std::string out;
  if (!label) return out;
  for (const char* p = label; *p; ++p) {
    // A pair gives one underscore and a lone one is dropped: "a__b" becomes "a_b", "_File" becomes
    // "File". Looking at p[1] stays in bounds, since at the last character it is the terminator.
    if (*p == '_') {
      if (p[1] == '_') {
        out += '_';
        ++p;
      }
      continue;
    }
    out += *p;
  }
  return out;
}

// GTK takes labels as UTF-8; GLib replaces invalid bytes and returns a new string, which is freed
// here after the copy.
std::string valid_utf8(const std::string& text) {
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

// One record per clickable item. The callback is shared, so it stays alive as long as an item that
// may call it.
struct ActivationData {
  std::shared_ptr<TrayActivateFn> on_activate;
  std::string id;
};

void on_item_activate(GtkMenuItem*, gpointer user_data) {
  auto* data = static_cast<ActivationData*>(user_data);
  // Calling an empty std::function would throw, here through GTK's C frames, so both the pointer
  // and the function are checked.
  if (data->on_activate && *data->on_activate) (*data->on_activate)(data->id);
}

// GLib runs this when the handler's closure is released, for instance with its item, which ends
// the record's life.
void free_activation(gpointer data, GClosure*) { delete static_cast<ActivationData*>(data); }

GtkWidget* build_gtk_menu(const TrayMenu& model, const std::shared_ptr<TrayActivateFn>& on_activate) {
  GtkWidget* menu = gtk_menu_new();
  for (const auto& entry : model.entries) {
    GtkWidget* item = nullptr;
    if (entry.separator) {
      item = gtk_separator_menu_item_new();
    } else {
      // The text is made valid first and then escaped; unescaped, "my_repo" would show as "myrepo"
      // with a mnemonic on the r.
      item = gtk_menu_item_new_with_mnemonic(escape_mnemonic(valid_utf8(entry.text)).c_str());
      // The item owns this copy of the id and frees it with g_free, so menu_items() and activate()
      // can read it long after the model is gone.
      g_object_set_data_full(G_OBJECT(item), kIdKey, g_strdup(entry.id.c_str()), g_free);
      gtk_widget_set_sensitive(item, entry.enabled ? TRUE : FALSE);
      g_signal_connect_data(item, "activate", G_CALLBACK(on_item_activate), new ActivationData{on_activate, entry.id},
                            free_activation, GConnectFlags(0));
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  // GTK 3 widgets start hidden, so without this the menu would have no visible items.
  gtk_widget_show_all(menu);
  return menu;
}

// The indicator takes its image by file name; writes the bytes where it can
// read them, or falls back to a themed icon.
std::string icon_for(const AyatanaTrayOptions& options) {
  // Having no image is a valid choice and gives the themed icon without a warning.
  if (options.icon_png.empty()) return kFallbackIconName;
  std::string why;
  if (options.icon_directory.empty()) {
    why = "no directory for the image";
  } else if (g_mkdir_with_parents(options.icon_directory.c_str(), 0700) != 0) {
    why = "the directory could not be created";
  } else {
    gchar* path = g_build_filename(options.icon_directory.c_str(), kIconFile, nullptr);
    GError* error = nullptr;
    // GLib writes a temporary file and renames it, so a reader does not meet a half-written image.
    bool written =
        g_file_set_contents(path, options.icon_png.data(), static_cast<gssize>(options.icon_png.size()), &error);
    std::string result = path;
    g_free(path);
    if (written) return result;
    why = error ? error->message : "the file could not be written";
    if (error) g_error_free(error);
  }
  // A failed write costs only the image: the tray is still created, with the themed icon.
  log_warning(options.log, "could not write the tray icon image: " + why);
  return kFallbackIconName;
}

// Must be held by a shared_ptr, because queued menus reach the icon through weak_from_this().
// Construct it on the GTK main thread: the constructor records the current thread as the one
// allowed to touch widgets.
class AyatanaTrayIcon : public TrayIcon, public std::enable_shared_from_this<AyatanaTrayIcon> {
 public:
  AyatanaTrayIcon(AppIndicator* indicator, std::shared_ptr<TrayActivateFn> on_activate)
      : indicator_(indicator), on_activate_(std::move(on_activate)), main_thread_(std::this_thread::get_id()) {}

  ~AyatanaTrayIcon() override {
    if (indicator_) {
      // The handler writes to connected_ inside this object, and the indicator may outlive it if
      // someone else holds a reference.
      if (connection_handler_ != 0) g_signal_handler_disconnect(indicator_, connection_handler_);
      g_object_unref(indicator_);
    }
  }

  // The indicator reports whether a StatusNotifier host took it; until it
  // says so, and after it falls back, nothing on the desktop shows it.
  void watch_connection() {
    connection_handler_ = g_signal_connect(indicator_, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                                           G_CALLBACK(on_connection_changed), &connected_);
  }

  bool is_shown() const override { return connected_.load(); }

  Status set_menu(const TrayMenu& menu) override {
    // Counted before the thread check, so a menu set on the main thread also outdates queued ones:
    // if a job holds 2 and the main thread then sets 3, the job finds 3 and does nothing.
    std::uint64_t generation = ++generation_;
    if (std::this_thread::get_id() != main_thread_) {
      // GTK is only touched on the main thread: hand the model over. A menu
      // set after this one, from any thread, wins.
      struct Job {
        // Weak, so a waiting job does not prolong the icon's life; if the icon is gone, lock()
        // gives null and the menu is dropped.
        std::weak_ptr<AyatanaTrayIcon> icon;
        TrayMenu menu;
        std::uint64_t generation;
      };
      // g_main_context_invoke could run it right here when no loop owns the
      // context: an idle source always runs on the loop's thread.
      g_idle_add_full(
          G_PRIORITY_DEFAULT,
          [](gpointer data) -> gboolean {
            auto* job = static_cast<Job*>(data);
            auto icon = job->icon.lock();
            if (icon && icon->generation_.load() == job->generation) icon->attach(job->menu);
            // Runs once; the destroy function passed below then frees the job, as it does if the
            // source is removed before running.
            return G_SOURCE_REMOVE;
          },
          new Job{weak_from_this(), menu, generation}, [](gpointer data) { delete static_cast<Job*>(data); });
      // Success here means queued, not yet shown.
      return {};
    }
    attach(menu);
    return {};
  }

  // Reads the live widgets instead of a stored model, so it belongs on the main thread and does
  // not show a menu that is still queued.
  std::vector<TrayMenuItemView> menu_items() const override {
    std::vector<TrayMenuItemView> out;
    for (GtkWidget* item : children()) {
      if (GTK_IS_SEPARATOR_MENU_ITEM(item)) {
        out.push_back({"", "", false, true});  // never clickable
        continue;
      }
      auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kIdKey));
      // The label widget's own text is what the user sees, mnemonics resolved.
      GtkWidget* child = gtk_bin_get_child(GTK_BIN(item));
      std::string label = GTK_IS_LABEL(child) ? gtk_label_get_text(GTK_LABEL(child))
                                              : shown_label(gtk_menu_item_get_label(GTK_MENU_ITEM(item)));
      out.push_back({id ? id : "", std::move(label), gtk_widget_get_sensitive(item) == TRUE, false});
    }
    return out;
  }

  bool activate(std::string_view id) override {
    for (GtkWidget* item : children()) {
      if (GTK_IS_SEPARATOR_MENU_ITEM(item) || !gtk_widget_get_sensitive(item)) continue;
      auto* item_id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kIdKey));
      if (item_id && id == item_id) {
        gtk_menu_item_activate(GTK_MENU_ITEM(item));
        // The callback may set a new menu and so release these items; returning at once leaves the
        // list untouched after the click.
        return true;
      }
    }
    return false;
  }

  void attach(const TrayMenu& model) {
    // The indicator sinks the new menu and drops the previous one.
    GtkWidget* menu = build_gtk_menu(model, on_activate_);
    app_indicator_set_menu(indicator_, GTK_MENU(menu));
    menu_ = GTK_MENU(menu);
  }

 private:
  std::vector<GtkWidget*> children() const {
    std::vector<GtkWidget*> out;
    if (!menu_) return out;
    GList* list = gtk_container_get_children(GTK_CONTAINER(menu_));
    for (GList* l = list; l; l = l->next) out.push_back(GTK_WIDGET(l->data));
    // Frees the list cells only; the widgets still belong to the menu.
    g_list_free(list);
    return out;
  }

  static void on_connection_changed(AppIndicator*, gboolean connected, gpointer flag) {
    static_cast<std::atomic<bool>*>(flag)->store(connected == TRUE);
  }

  AppIndicator* indicator_;
  gulong connection_handler_ = 0;
  std::atomic<bool> connected_{false};
  std::shared_ptr<TrayActivateFn> on_activate_;
  std::thread::id main_thread_;
  std::atomic<std::uint64_t> generation_{0};
  GtkMenu* menu_ = nullptr;  // owned by the indicator
};

}  // namespace

// "my_repo" becomes "my__repo". Going byte by byte is fine for UTF-8, where no byte of a multibyte
// character equals an underscore.
std::string escape_mnemonic(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

Result<std::shared_ptr<TrayIcon>> create_ayatana_tray_icon(const AyatanaTrayOptions& options,
                                                           const TrayMenu& first_menu, TrayActivateFn on_activate) {
  std::string icon = icon_for(options);
  AppIndicator* indicator =
      app_indicator_new(options.id.c_str(), icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!indicator) return make_error("the tray icon could not be created");
  app_indicator_set_title(indicator, options.title.c_str());
  // A new indicator starts out passive, which hides it.
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  auto tray = std::make_shared<AyatanaTrayIcon>(indicator, std::make_shared<TrayActivateFn>(std::move(on_activate)));
  // Connected before the menu goes in, so a connection report that follows is not missed.
  tray->watch_connection();
  tray->attach(first_menu);
  return std::shared_ptr<TrayIcon>(std::move(tray));
}

// The options live in the closure and serve each call. Since icon_png is only a view, its bytes
// must outlive the factory.
TrayIconFactory ayatana_tray_icon_factory(AyatanaTrayOptions options) {
  return [options = std::move(options)](const TrayMenu& first_menu, TrayActivateFn on_activate) {
    return create_ayatana_tray_icon(options, first_menu, std::move(on_activate));
  };
}

}  // namespace kestrova::app::tray
