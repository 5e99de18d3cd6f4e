// BLAKE2b-512 (unkeyed, 64-byte digest) and the strict base64 decoder the signature check needs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vx::core {

// BLAKE2b with a 64-byte digest, no key, salt or personalisation, over the whole data.
[[nodiscard]] std::array<uint8_t, 64> blake2b_512(std::string_view data);

// The standard alphabet; the length a multiple of four, "=" only as the last one or two
// characters, nothing else skipped (callers trim). Leftover bits at the end are ignored.
[[nodiscard]] std::optional<std::string> decode_base64(std::string_view text);

}  // namespace vx::core
