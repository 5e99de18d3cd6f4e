// Whether letters from other sessions may start one more turn here by
// themselves: two sessions writing to each other must not loop for ever.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vx::tui {

// Peer-started turns in a row when the `peer_turns` setting is unset.
inline constexpr std::uint32_t kDefaultPeerTurns = 20;

// None when one more peer-started turn may run after `used` in a row;
// otherwise the reason shown with each new letter. An unset limit is the
// default, never "no limit".
[[nodiscard]] std::optional<std::string> peer_turn_refusal(std::optional<std::uint32_t> peer_turns,
                                                           std::uint32_t used);

}  // namespace vx::tui
