#include "test_tls.h"

#include <cstdlib>
#include <string>

#include "shell/core/log.h"

namespace kestrova::shell::gtk {

void trust_test_certificate(WebKitWebContext* web_context) {
  const char* file = std::getenv("KESTROVA_TEST_TLS_CERT");
  if (!file || !*file) return;
  GError* error = nullptr;
  GTlsCertificate* cert = g_tls_certificate_new_from_file(file, &error);
  if (!cert) {
    log_warn(std::string("could not read the test certificate: ") + (error ? error->message : "unknown error"));
    if (error) g_error_free(error);
    return;
  }
  if (GPtrArray* names = g_tls_certificate_get_dns_names(cert)) {
    for (guint i = 0; i < names->len; ++i) {
      gsize size = 0;
      auto* data = static_cast<const char*>(g_bytes_get_data(static_cast<GBytes*>(names->pdata[i]), &size));
      std::string host(data, size);
      webkit_web_context_allow_tls_certificate_for_host(web_context, cert, host.c_str());
    }
    g_ptr_array_unref(names);
  }
  if (GPtrArray* ips = g_tls_certificate_get_ip_addresses(cert)) {
    for (guint i = 0; i < ips->len; ++i) {
      gchar* text = g_inet_address_to_string(static_cast<GInetAddress*>(ips->pdata[i]));
      webkit_web_context_allow_tls_certificate_for_host(web_context, cert, text);
      g_free(text);
    }
    g_ptr_array_unref(ips);
  }
  g_object_unref(cert);
}

}  // namespace kestrova::shell::gtk
