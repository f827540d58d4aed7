#pragma once
// The origin of an address: "scheme://host:port", the host in lower case and
// the port always written (443 for https), so that two spellings of one server
// compare equal and a different port never does.
#include <string>
#include <string_view>

#include "shell/core/result.h"

namespace kestrova::plugins::http {

// The origin of an absolute http(s) URL; fails for anything else and for a URL
// with a user name or password.
Result<std::string> origin_of(std::string_view url);

// "https://host:port" back as the page would write it ("https://host" for 443).
std::string shown_origin(const std::string& origin);

}  // namespace kestrova::plugins::http
