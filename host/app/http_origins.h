#pragma once
// The server the page's HTTP requests through the host may reach: the GitHub
// API the app's settings name (the public one unless an Enterprise base is
// set). OpenRouter's requests are the page's own. The page hands the host the saved API base whenever it loads or
// saves the GitHub settings, and the host keeps it in memory: reading the
// page's own tables on the main thread let a page that replaced them freeze
// the window. A page can only name a server in GitHub's own shapes.
#include <mutex>
#include <string>
#include <vector>

#include "shell/core/result.h"

namespace kestrova::app {

inline constexpr const char* kPublicGithubApiOrigin = "https://api.github.com";

// The origin of a GitHub API base as the settings store it: "https://api.github.com"
// or "https://<github or ghe host>[:port]/api/v3"; empty for anything else.
std::string github_api_origin_of(const std::string& api_base_url);

// The API base the page last handed over; the public API until then.
class GithubApiBase {
 public:
  // An empty base is the public API; one of another shape fails with the
  // reason and leaves the public API in its place.
  Status set(const std::string& api_base_url);
  // The GitHub origin.
  std::vector<std::string> allowed_origins() const;

 private:
  mutable std::mutex mutex_;
  std::string github_origin_ = kPublicGithubApiOrigin;
};

}  // namespace kestrova::app
