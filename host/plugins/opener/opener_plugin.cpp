/*
 * Opens addresses in the desktop's default application and shows the folder that holds an item. An
 * address has its scheme put in lower case and is matched against glob patterns before a
 * UriLauncher gets it. Pages are held to the patterns in the "opener" scope, read once in init,
 * while the host's own links use a fixed http and https list. Revealing an item resolves its real
 * folder through the file system and launches that folder as a file URI.
 */
#include "opener_plugin.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cctype>
#include <filesystem>

#include "shell/core/args.h"
#include "shell/core/registry.h"

namespace kestrova::plugins::opener {

namespace {

class GioUriLauncher : public UriLauncher {
 public:
  Status launch(const std::string& uri) override {
    // GLib requires this to be null before the call.
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
    // Copied before g_clear_error frees the message.
    std::string why = error && error->message ? error->message : "no application handles this address";
    g_clear_error(&error);
    return make_error(why);
  }
};

// The scheme in lower case when the address starts with a valid one
// (letter, then letters, digits, "+", "-", "."), else empty.
std::string scheme_of(std::string_view url) {
  auto colon = url.find(':');
  // A colon in first place leaves no scheme to name.
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    // The character tests are undefined for negative values, which a plain char can hold.
    unsigned char c = static_cast<unsigned char>(url[i]);
    // Digits and signs count only after the first letter: "h2:" has a scheme, "2h:" has none. A
    // "/" before the colon fails too, so "a/b:c" is no address.
    bool ok = std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
    if (!ok) return {};
    scheme.push_back(static_cast<char>(std::tolower(c)));
  }
  return scheme;
}

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative "*" matching with one backtrack point.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    // The star is noted and first tried as matching nothing.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the latest star takes one more character. With "*ab" on "aab", the second
      // "a" fails against "b", so matching resumes from that "a" and succeeds.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::string refused_text(std::string_view url) {
  std::string scheme = scheme_of(url);
  std::string what =
      scheme.empty() ? "opener:open_url of this address" : "opener:open_url of a \"" + scheme + ":\" address";
  return shell::not_granted_text(what);
}

}  // namespace

std::shared_ptr<UriLauncher> make_gio_launcher() { return std::make_shared<GioUriLauncher>(); }

bool url_in_scope(std::string_view url, const std::vector<std::string>& patterns) {
  std::string scheme = scheme_of(url);
  // Without a valid scheme nothing matches, not even a pattern of "*".
  if (scheme.empty()) return false;
  std::string normalised = scheme + std::string(url.substr(scheme.size()));
  for (const auto& pattern : patterns) {
    if (glob_match(pattern, normalised)) return true;
  }
  // An empty list allows nothing.
  return false;
}

Status open_url_in_default_browser(const std::string& url, UriLauncher& launcher) {
  static const std::vector<std::string> web = {"http://*", "https://*"};
  // The list is fixed, so the scope configured for pages neither widens nor narrows what the host
  // opens.
  if (!url_in_scope(url, web)) return make_error("Only http and https addresses open in the browser.");
  auto launched = launcher.launch(url);
  if (!launched) return make_error("The default browser could not be started: " + launched.error());
  return {};
}

Status open_url_in_default_browser(const std::string& url) {
  GioUriLauncher launcher;
  return open_url_in_default_browser(url, launcher);
}

OpenerPlugin::OpenerPlugin(std::shared_ptr<UriLauncher> launcher) : launcher_(std::move(launcher)) {}

Status OpenerPlugin::init(shell::AppHandle& app) {
  const json& scope = app.registry().capability().scope("opener");
  // Without a scope patterns_ stays empty, and each open_url call is refused.
  if (!scope.is_null()) {
    if (!scope.is_array()) return make_error("The \"opener\" scope must be a list of address patterns.");
    for (const auto& p : scope) {
      if (!p.is_string()) return make_error("The \"opener\" scope must be a list of address patterns.");
      patterns_.push_back(p.get<std::string>());
    }
  }
  // Links of the page that leave the application open here, by the same
  // scope; anything else is dropped, never loaded in the window.
  app.set_external_link_handler([launcher = launcher_, patterns = patterns_](const std::string& url) {
    // The result is dropped because a followed link has no caller waiting for an answer.
    if (url_in_scope(url, patterns)) (void)launcher->launch(url);
  });
  // These two operations use the plugin through `this`, so it must live as long as they can be
  // called; the link handler above has its own copies.
  app.registry().add_operation("opener:open_url", [this](const shell::Args& a) { return open_url(a); });
  app.registry().add_operation("opener:reveal_item", [this](const shell::Args& a) { return reveal_item(a); });
  return {};
}

Result<json> OpenerPlugin::open_url(const shell::Args& a) {
  auto url = KESTROVA_TRY(a.required_string("url"));
  // The refusal names only the scheme and does not repeat the address.
  if (!url_in_scope(url, patterns_)) return make_error(refused_text(url));
  auto launched = launcher_->launch(url);
  if (!launched) return make_error("The address could not be opened: " + launched.error());
  return json(nullptr);
}

Result<json> OpenerPlugin::reveal_item(const shell::Args& a) {
  auto path = KESTROVA_TRY(a.required_string("path"));
  std::filesystem::path item(path);
  // A zero byte would end the path early in the system calls, so they would act on a different
  // path than the text here.
  if (!item.is_absolute() || path.find('\0') != std::string::npos) {
    return a.invalid("path", "expected an absolute path");
  }
  struct stat st;
  // lstat does not follow the last name, so a link counts as an item even when its target is gone.
  if (::lstat(item.c_str(), &st) != 0) return make_error("The item " + path + " does not exist.");
  // The folder is the one the system resolves, not a lexical reading: with a
  // symlink before "..", the lexical parent can be a file, which the desktop
  // would open with its handler.
  std::string text = path;
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  std::filesystem::path trimmed(text);
  std::string last = trimmed.filename().string();
  std::filesystem::path folder;
  std::error_code ec;
  if (last == "." || last == ".." || last.empty()) {
    // The last part is not the item's own name here, so the whole path is resolved before its
    // parent is taken: "/a/b/..", with plain folders, gives "/a" and then "/".
    folder = std::filesystem::canonical(trimmed, ec).parent_path();
  } else {
    // Only the parent is resolved, so a link is shown in the folder that holds it, not where it
    // points.
    folder = std::filesystem::canonical(trimmed.parent_path(), ec);
  }
  if (ec || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return make_error("The folder of " + path + " could not be opened: it is not a folder.");
  }
  GError* error = nullptr;
  // Percent-encodes the path as needed; the input has to be absolute, which canonical ensures.
  gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, &error);
  if (!uri) {
    std::string why = error ? error->message : "the path has no address form";
    g_clear_error(&error);
    return make_error("The folder of " + path + " could not be opened: " + why);
  }
  // Copied so that GLib's buffer can be freed before the ways out below.
  std::string folder_uri = uri;
  g_free(uri);
  auto launched = launcher_->launch(folder_uri);
  if (!launched) return make_error("The folder of " + path + " could not be opened: " + launched.error());
  return json(nullptr);
}

}  // namespace kestrova::plugins::opener
