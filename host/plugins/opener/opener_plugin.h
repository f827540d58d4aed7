#pragma once
// The page's opener: opener:open_url hands an address of the capability's
// "opener" scope to the user's default handler (the browser for http and
// https), opener:reveal_item opens the folder that holds an item. Links never
// load in the app's own window.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/args.h"
#include "shell/core/plugin.h"

namespace kestrova::plugins::opener {

using json = nlohmann::json;

// The desktop's "open this address with its default application". Behind an
// interface so the scope rules are testable without a desktop.
class UriLauncher {
 public:
  virtual ~UriLauncher() = default;
  virtual Status launch(const std::string& uri) = 0;
};

// g_app_info_launch_default_for_uri.
std::shared_ptr<UriLauncher> make_gio_launcher();

// True when the address matches one of the patterns ("https://*"): "*" stands
// for any run of characters, everything else for itself, except that the
// scheme is compared without letter case.
bool url_in_scope(std::string_view url, const std::vector<std::string>& patterns);

// For the host's own links (the tray's pull requests): only http and https
// addresses, opened in the default browser.
Status open_url_in_default_browser(const std::string& url);
Status open_url_in_default_browser(const std::string& url, UriLauncher& launcher);

class OpenerPlugin : public shell::Plugin {
 public:
  explicit OpenerPlugin(std::shared_ptr<UriLauncher> launcher = make_gio_launcher());

  std::string name() const override { return "opener"; }
  // Registers opener:open_url and opener:reveal_item and becomes the window's
  // handler of links that leave the app; the patterns come from the
  // capability's "opener" scope (none: nothing opens).
  Status init(shell::AppHandle& app) override;

 private:
  Result<json> open_url(const shell::Args& a);
  Result<json> reveal_item(const shell::Args& a);

  std::shared_ptr<UriLauncher> launcher_;
  std::vector<std::string> patterns_;
};

}  // namespace kestrova::plugins::opener
