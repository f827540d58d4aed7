#pragma once
// The servers the page's HTTP requests may reach: the GitHub API the app's
// settings name (the public one unless an Enterprise base is set) and
// OpenRouter. Read from the database the page keeps its settings in, at each
// request, so a saved Enterprise base counts at once; a page can only name a
// server through the settings, and those only take GitHub's own shapes.
#include <filesystem>
#include <string>
#include <vector>

namespace kestrova::app {

inline constexpr const char* kPublicGithubApiOrigin = "https://api.github.com";
inline constexpr const char* kOpenRouterOrigin = "https://openrouter.ai";

// The origin of a GitHub API base as the settings store it: "https://api.github.com"
// or "https://<github or ghe host>[:port]/api/v3"; empty for anything else.
std::string github_api_origin_of(const std::string& api_base_url);

// The origins for the settings in `database` ("app_settings", key
// "github-settings"); the public GitHub API when none is readable.
std::vector<std::string> allowed_http_origins(const std::filesystem::path& database);

}  // namespace kestrova::app
