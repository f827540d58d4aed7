#pragma once
// The app's own scheme, kestrova://app/...: every request is answered from the
// embedded asset table, with the page's security policy.
#include <webkit2/webkit2.h>

#include "shell/assets/asset_server.h"

namespace kestrova::shell::gtk {

// Registers the scheme (secure, CORS-enabled) on the context; the server must
// outlive it.
void register_app_scheme(WebKitWebContext* web_context, const AssetServer& server);

}  // namespace kestrova::shell::gtk
