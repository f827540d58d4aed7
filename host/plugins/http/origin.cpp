#include "origin.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace kestrova::plugins::http {

namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct PartDeleter {
  void operator()(char* p) const { curl_free(p); }
};

std::unique_ptr<char, PartDeleter> part(CURLU* u, CURLUPart which, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(u, which, &out, flags) != CURLUE_OK) return nullptr;
  return std::unique_ptr<char, PartDeleter>(out);
}

}  // namespace

Result<std::string> origin_of(std::string_view url) {
  if (url.find('\0') != std::string_view::npos) return make_error("the address holds a NUL character");
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return make_error("out of memory");
  std::string text(url);
  // No guessing of a scheme: only absolute addresses count.
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    return make_error("the address is not an absolute URL");
  }
  auto scheme = part(u.get(), CURLUPART_SCHEME);
  auto host = part(u.get(), CURLUPART_HOST);
  auto port = part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return make_error("the address is not an absolute URL");
  std::string s = scheme.get();
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  if (s != "https" && s != "http") return make_error("only http and https addresses are possible");
  if (part(u.get(), CURLUPART_USER) || part(u.get(), CURLUPART_PASSWORD)) {
    return make_error("the address carries a user name or password");
  }
  std::string h = host.get();
  std::transform(h.begin(), h.end(), h.begin(), [](unsigned char c) { return std::tolower(c); });
  return s + "://" + h + ":" + port.get();
}

std::string shown_origin(const std::string& origin) {
  const std::string https_default = ":443";
  const std::string http_default = ":80";
  auto ends_with = [&](const std::string& tail) {
    return origin.size() > tail.size() && origin.compare(origin.size() - tail.size(), tail.size(), tail) == 0;
  };
  if (origin.rfind("https://", 0) == 0 && ends_with(https_default)) return origin.substr(0, origin.size() - 4);
  if (origin.rfind("http://", 0) == 0 && ends_with(http_default)) return origin.substr(0, origin.size() - 3);
  return origin;
}

}  // namespace kestrova::plugins::http
