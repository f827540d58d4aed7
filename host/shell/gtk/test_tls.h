#pragma once
// Test-only trust for the end-to-end runs: the certificate file (the app
// passes KESTROVA_TEST_TLS_CERT) is accepted for its own hosts and addresses.
// Called in automation mode only; an empty name trusts nothing more.
#include <webkit2/webkit2.h>

#include <string>

namespace kestrova::shell::gtk {

void trust_test_certificate(WebKitWebContext* web_context, const std::string& file);

}  // namespace kestrova::shell::gtk
