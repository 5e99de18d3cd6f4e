// Finding a program on PATH the one safe way: a file in the project must never stand in
// for a program, so empty and relative PATH entries are skipped.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vx::platform {

// True for an executable regular file.
[[nodiscard]] bool is_executable_file(const std::string& path);

// The full path of `name` through `path_value` (a PATH value; none finds nothing). A name
// holding a "/" is taken as it stands when it is an executable file.
[[nodiscard]] std::optional<std::string> find_in_path(std::string_view name,
                                                      std::optional<std::string_view> path_value);

}  // namespace vx::platform
