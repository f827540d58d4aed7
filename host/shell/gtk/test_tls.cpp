/*
 * Loads a certificate from disk and adds a TLS exception to the web context for each DNS name and
 * IP address it lists.
 */
#include "test_tls.h"

#include <string>

#include "glib_ptr.h"
#include "shell/core/log.h"

namespace kestrova::shell::gtk {

void trust_test_certificate(WebKitWebContext* web_context, const std::string& file) {
  if (file.empty()) return;
  GError* error = nullptr;
  GPtr<GTlsCertificate> cert(g_tls_certificate_new_from_file(file.c_str(), &error));
  // Wrapped only after the call above, which sets error when the load fails; on success it stays
  // null.
  GPtr<GError> failure(error);
  if (!cert) {
    log_warn(std::string("could not read the test certificate: ") + (failure ? failure->message : "unknown error"));
    return;
  }
  if (GPtr<GPtrArray> names{g_tls_certificate_get_dns_names(cert.get())}) {
    for (guint i = 0; i < names->len; ++i) {
      gsize size = 0;
      auto* data = static_cast<const char*>(g_bytes_get_data(static_cast<GBytes*>(names->pdata[i]), &size));
      // GBytes data carries a length and need not end in a null byte, so the copy supplies the
      // terminator c_str() needs.
      std::string host(data, size);
      webkit_web_context_allow_tls_certificate_for_host(web_context, cert.get(), host.c_str());
    }
  }
  if (GPtr<GPtrArray> ips{g_tls_certificate_get_ip_addresses(cert.get())}) {
    for (guint i = 0; i < ips->len; ++i) {
      GPtr<gchar> text(g_inet_address_to_string(static_cast<GInetAddress*>(ips->pdata[i])));
      webkit_web_context_allow_tls_certificate_for_host(web_context, cert.get(), text.get());
    }
  }
}

}  // namespace kestrova::shell::gtk
