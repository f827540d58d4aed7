#pragma once
// Test-only trust for the end-to-end runs: the certificate named by
// KESTROVA_TEST_TLS_CERT is accepted for its own hosts and addresses. Called
// in automation mode only.
#include <webkit2/webkit2.h>

namespace kestrova::shell::gtk {

void trust_test_certificate(WebKitWebContext* web_context);

}  // namespace kestrova::shell::gtk
