// The release signature check: minisign's prehashed signatures under the one key this program
// trusts, and the update feed (`latest`) whose signed comment names the latest release.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vx::core {

// The update-signing public key, base64 of "Ed", an 8-byte key id and the Ed25519 key.
[[nodiscard]] std::string_view minisign_public_key();

// The trusted comment of a signature that holds for `data` under `key`, or why not.
[[nodiscard]] std::expected<std::string, std::string> minisign_verify(std::string_view key,
                                                                      std::string_view data,
                                                                      std::string_view signature);

// Nothing when `latest` and its signature hold under our key, name `expected_release`, and
// were signed no more than a day ahead of `now` nor more than 30 days before it.
[[nodiscard]] std::expected<void, std::string> check_update_feed(std::string_view latest,
                                                                 std::string_view signature,
                                                                 std::string_view expected_release,
                                                                 int64_t now);

}  // namespace vx::core
