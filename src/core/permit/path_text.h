// Lexical path helpers of the permission engine: paths are UTF-8 texts compared
// by components, so /a/bc never lies inside /a/b. Nothing here touches the disk.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/text/text.h"

namespace vx::core::permit {

// Components of a path: "/" for the root, then the names ("." and ".." kept),
// empty names from repeated separators dropped.
[[nodiscard]] std::vector<std::string_view> path_components(std::string_view path);

// "." dropped, ".." removes the preceding plain component (it stays when there
// is none), a leading "/" kept. An empty or all-"." relative path gives ".".
[[nodiscard]] std::string normalize_path(std::string_view path);

// base joined with rel; an absolute rel stands alone. Not normalised.
[[nodiscard]] std::string join_path(std::string_view base, std::string_view rel);

// True when dir's components are a prefix of path's (a directory lies inside itself).
[[nodiscard]] bool path_inside(std::string_view path, std::string_view dir);
// The same with ASCII letter case ignored in the names.
[[nodiscard]] bool path_equal(std::string_view a, std::string_view b);

// The parent of a normalised path; empty for the root or a single relative name.
[[nodiscard]] std::string parent_path(std::string_view path);

// The path below dir as a relative text ("" for dir itself); assumes path_inside.
[[nodiscard]] std::string relative_to(std::string_view path, std::string_view dir);

[[nodiscard]] bool has_dotdot_component(std::string_view path);

using platform::eq_ignore_ascii_case;
[[nodiscard]] std::string ascii_lower(std::string_view text);

}  // namespace vx::core::permit
