// Strict Ed25519 verification for the update signatures: RFC 8032 with the canonical scalar,
// no point of small order as key or as R, and keys that must decode to a curve point.
#pragma once

#include <string_view>

namespace vx::core {

// Whether 32 bytes are the canonical encoding of a point of the curve.
[[nodiscard]] bool ed25519_point_decodes(std::string_view encoded);
// Whether `signature` (64 bytes) of `message` holds under `public_key` (32 bytes), strictly.
[[nodiscard]] bool ed25519_verify_strict(std::string_view public_key, std::string_view message,
                                         std::string_view signature);

}  // namespace vx::core
