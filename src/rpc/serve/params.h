// Reading method parameters by skipping through the raw params text: no JSON
// tree is built, and each value is classified from its own raw text.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vx::rpc {

// Calls `visit` with each member's key (decoded) and raw value, in order,
// until it answers false. False when the text is not an object or a member
// cannot be read or skipped; true after the last member otherwise.
[[nodiscard]] bool each_member(
    std::string_view object, const std::function<bool(std::string_view, std::string_view)>& visit);

// A raw value as a string (decoded), a count (an integer from 0 to
// 4,294,967,295) or a boolean; none for a value of another type.
[[nodiscard]] std::optional<std::string> string_value(std::string_view raw);
[[nodiscard]] std::optional<uint32_t> count_value(std::string_view raw);
[[nodiscard]] std::optional<bool> bool_value(std::string_view raw);

}  // namespace vx::rpc
