// Test-only entry to the TLS trust anchors. Only tests include this header;
// nothing the command line reaches calls it.
#pragma once

#include <string_view>

namespace vx::ai::testing {

// Adds the certificates of a PEM text to the process's trust anchors, so that a
// test's own loopback CA is trusted. False when the text holds no certificate.
bool add_test_trust_anchors(std::string_view pem);

}  // namespace vx::ai::testing
