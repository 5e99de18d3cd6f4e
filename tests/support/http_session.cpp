// A session to a loopback provider.
#include "support/http_session.h"

#include "ai/transport/auth_headers.h"
#include "ai/transport/url.h"

namespace vx::test {

std::expected<std::unique_ptr<ai::HttpSession>, ai::HttpError> open_test_session(
    std::string_view url, ai::Wire wire, std::string_view secret, bool is_oauth) {
  auto parsed = ai::parse_url(url);
  if (!parsed) return std::unexpected(parsed.error());
  return std::make_unique<ai::HttpSession>(
      ai::HttpClient(std::move(*parsed)),
      ai::credential_headers(wire, secret, is_oauth, ai::EmptySecret::KeepSlot), wire);
}

}  // namespace vx::test
