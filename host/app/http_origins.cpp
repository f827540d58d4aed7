/*
 * Reduces a GitHub API base to its origin and keeps the current one for the HTTP plugin's rule.
 * The setter and the reader share one string under a mutex, so they may run on different threads.
 */
#include "http_origins.h"

#include <algorithm>
#include <cctype>
#include <regex>

namespace kestrova::app {

namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

}  // namespace

std::string github_api_origin_of(const std::string& api_base_url) {
  // What the settings' own check lets through, already normalised by it.
  static const std::regex enterprise(R"(^https://([a-z0-9.-]+)(:[0-9]{1,5})?/api/v3$)");
  // The name must stand between dots, hyphens or the ends: "ghe.corp.test" passes,
  // "notgithubx.test" does not.
  static const std::regex github_host(R"((^|[.-])(github|ghe)([.-]|$))");
  std::string base = lower(api_base_url);
  if (base == kPublicGithubApiOrigin) return kPublicGithubApiOrigin;
  std::smatch match;
  if (!std::regex_match(base, match, enterprise) || !std::regex_search(match[1].str(), github_host)) return {};
  // The port group is empty when no port was given.
  return "https://" + match[1].str() + match[2].str();
}

Status GithubApiBase::set(const std::string& api_base_url) {
  // Worked out before locking, so readers do not wait for the regex matching.
  std::string origin = api_base_url.empty() ? kPublicGithubApiOrigin : github_api_origin_of(api_base_url);
  std::lock_guard lock(mutex_);
  github_origin_ = origin.empty() ? kPublicGithubApiOrigin : origin;
  if (origin.empty()) {
    return make_error("expected https://api.github.com or an Enterprise base https://<github or ghe host>/api/v3");
  }
  return {};
}

std::vector<std::string> GithubApiBase::allowed_origins() const {
  std::lock_guard lock(mutex_);
  return {github_origin_};
}

}  // namespace kestrova::app
