/*
 * Turns the parsed configuration document into an AppConfig and maps a window's url to an address
 * on the app's own scheme. Parsing starts from the default values of the structs and overwrites
 * them key by key, so a sparse document is enough. The first failed check ends it with an error,
 * and no partly filled configuration comes out.
 */
#include "context.h"

namespace kestrova::shell {

namespace {
// Leaves out untouched when the key is missing or null, so the default value of the member
// survives. The assignment follows a successful get, so a type error changes nothing either. obj
// has to be an object, which the callers check first.
template <typename T>
Status read(const nlohmann::json& obj, const char* key, T& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  try {
    out = it->get<T>();
  } catch (const std::exception&) {
    return make_error(std::string("The configuration value \"") + key + "\" has the wrong type.");
  }
  return {};
}
}  // namespace

Result<AppConfig> parse_app_config(const nlohmann::json& doc) {
  if (!doc.is_object()) return make_error("The application configuration is not an object.");
  AppConfig c;
  KESTROVA_TRY(read(doc, "productName", c.product_name));
  KESTROVA_TRY(read(doc, "version", c.version));
  KESTROVA_TRY(read(doc, "identifier", c.identifier));
  // Catches a missing, null or empty identifier alike, since each leaves the string empty.
  if (c.identifier.empty()) return make_error("The application configuration names no identifier.");
  if (auto b = doc.find("build"); b != doc.end() && b->is_object()) KESTROVA_TRY(read(*b, "devUrl", c.dev_url));
  if (auto p = doc.find("plugins"); p != doc.end() && p->is_object()) c.plugins = *p;
  if (auto p = doc.find("package"); p != doc.end() && p->is_object()) c.package = *p;
  // A missing list means no windows, but null or another non-list is an error, unlike the three
  // sections above, which are skipped when they are not objects.
  if (auto ws = doc.find("windows"); ws != doc.end()) {
    if (!ws->is_array()) return make_error("The configuration's \"windows\" is not a list.");
    for (const auto& w : *ws) {
      if (!w.is_object()) return make_error("A window of the configuration is not an object.");
      WindowConfig wc;
      KESTROVA_TRY(read(w, "label", wc.label));
      KESTROVA_TRY(read(w, "create", wc.create));
      KESTROVA_TRY(read(w, "url", wc.url));
      KESTROVA_TRY(read(w, "title", wc.title));
      KESTROVA_TRY(read(w, "width", wc.width));
      KESTROVA_TRY(read(w, "height", wc.height));
      KESTROVA_TRY(read(w, "minWidth", wc.min_width));
      KESTROVA_TRY(read(w, "minHeight", wc.min_height));
      KESTROVA_TRY(read(w, "resizable", wc.resizable));
      KESTROVA_TRY(read(w, "maximizable", wc.maximizable));
      KESTROVA_TRY(read(w, "minimizable", wc.minimizable));
      KESTROVA_TRY(read(w, "closable", wc.closable));
      KESTROVA_TRY(read(w, "decorations", wc.decorations));
      KESTROVA_TRY(read(w, "visible", wc.visible));
      KESTROVA_TRY(read(w, "focus", wc.focus));
      KESTROVA_TRY(read(w, "fullscreen", wc.fullscreen));
      KESTROVA_TRY(read(w, "maximized", wc.maximized));
      KESTROVA_TRY(read(w, "alwaysOnTop", wc.always_on_top));
      KESTROVA_TRY(read(w, "skipTaskbar", wc.skip_taskbar));
      KESTROVA_TRY(read(w, "center", wc.center));
      KESTROVA_TRY(read(w, "dragDropEnabled", wc.drag_drop));
      KESTROVA_TRY(read(w, "zoomHotkeysEnabled", wc.zoom_hotkeys));
      KESTROVA_TRY(read(w, "incognito", wc.incognito));
      // An entry that omits both sizes passes with the default 800 by 600; an explicit 0 or
      // negative size is refused.
      if (wc.width <= 0 || wc.height <= 0) return make_error("The window \"" + wc.label + "\" has no size.");
      c.windows.push_back(std::move(wc));
    }
  }
  return c;
}

std::string app_url_for(const std::string& window_url) {
  // The start page is the root: the page's router then sees "/".
  if (window_url.empty() || window_url == "index.html" || window_url == "/index.html")
    return std::string(kAppOrigin) + "/";
  // kAppOrigin has no trailing slash, so "/onboarding" is appended as it stands, while "settings"
  // needs a slash put in between.
  if (window_url.front() == '/') return kAppOrigin + window_url;
  return std::string(kAppOrigin) + "/" + window_url;
}

}  // namespace kestrova::shell
