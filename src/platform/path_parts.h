// Lexical path comparison shared by every layer: no file is touched.
#pragma once

#include <string_view>
#include <vector>

namespace vx::platform {

// The components of a path: "/" first for an absolute one; empty components
// and "." after the first are dropped.
inline std::vector<std::string_view> path_components(std::string_view p) {
  std::vector<std::string_view> out;
  if (!p.empty() && p[0] == '/') out.push_back("/");
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view comp = p.substr(i, j - i);
    i = j + 1;
    if (comp.empty() || (comp == "." && !out.empty())) continue;
    out.push_back(comp);
  }
  return out;
}

// Equality by components: repeated separators, "." after the first component
// and a trailing separator do not matter; a leading "." does.
inline bool paths_equal(std::string_view a, std::string_view b) {
  return path_components(a) == path_components(b);
}

}  // namespace vx::platform
