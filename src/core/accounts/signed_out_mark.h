// The mark a background account job puts before its message when the account
// must sign in again: the job's runner writes it, the interface reads it off.
#pragma once

#include <string_view>

namespace vx::core {

inline constexpr std::string_view kSignedOutMark = "\x1esigned-out\x1e";

}  // namespace vx::core
