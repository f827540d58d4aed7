/*
 * Answers page loads on the app's scheme: the URI's host is checked, its path goes to the asset
 * server, and the resulting status, type, policy and body are copied into a WebKit response.
 * Registration hands the server over as the callback's raw user data, so requests on that context
 * read the same const object.
 */
#include "app_scheme.h"

#include <libsoup/soup.h>

#include "glib_ptr.h"

#include "shell/context/context.h"

namespace kestrova::shell::gtk {

namespace {

void on_scheme_request(WebKitURISchemeRequest* request, gpointer server_ptr) {
  auto* server = static_cast<const AssetServer*>(server_ptr);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  AssetResponse r;
  // G_URI_FLAGS_ENCODED leaves percent escapes in place: /a%20b reaches serve() with its %20, not
  // a space.
  GPtr<GUri> parsed(g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr));
  if (!parsed || g_strcmp0(g_uri_get_host(parsed.get()), "app") != 0) {
    r.status = 404;
    r.content_type = "text/plain; charset=utf-8";
    r.body = "Not found";
  } else {
    r = server->serve(g_uri_get_path(parsed.get()));
  }

  // g_bytes_new copies the body, as WebKit may still read the stream after r has gone out of
  // scope.
  GPtr<GBytes> bytes(g_bytes_new(r.body.data(), r.body.size()));
  GPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(r.body.size())));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(r.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), r.content_type.c_str());
  // Replaces every header: Content-Type goes in again.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", r.content_type.c_str());
  if (!r.policy.empty()) soup_message_headers_append(headers, "Content-Security-Policy", r.policy.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_app_scheme(WebKitWebContext* web_context, const AssetServer& server) {
  // The const_cast only satisfies the gpointer parameter; the callback casts back to const. The
  // null destroy function leaves ownership with the caller.
  webkit_web_context_register_uri_scheme(web_context, kAppScheme, &on_scheme_request, const_cast<AssetServer*>(&server),
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
}

}  // namespace kestrova::shell::gtk
