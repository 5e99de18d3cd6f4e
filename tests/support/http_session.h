// A session to a loopback provider for tests that drive turns without going
// through run setup: the wire's credential headers around one secret.
#pragma once

#include <expected>
#include <memory>
#include <string_view>

#include "ai/dialects/wire.h"
#include "ai/transport/http_error.h"
#include "ai/transport/session.h"

namespace vx::test {

// The headers are the wire's credential headers of `secret`
// (credential_headers, the empty secret keeping its slot as run setup does);
// the error is the address's.
[[nodiscard]] std::expected<std::unique_ptr<ai::HttpSession>, ai::HttpError> open_test_session(
    std::string_view url, ai::Wire wire, std::string_view secret, bool is_oauth = false);

}  // namespace vx::test
