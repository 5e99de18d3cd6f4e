// Lexical path handling of the file tools.
#include "tools/args.h"

#include "platform/path_parts.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"

namespace vx::tools {

std::string normalize_path(std::string_view path) {
  std::vector<std::string_view> parts;
  bool absolute = !path.empty() && path[0] == '/';
  for (std::string_view comp : path_components(path)) {
    if (comp == "/" || comp == ".") continue;
    if (comp == ".." && !parts.empty() && parts.back() != "..") {
      parts.pop_back();
    } else {
      parts.push_back(comp);
    }
  }
  std::string out = absolute ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out.append(parts[k]);
  }
  return out;
}

std::optional<std::string> index_relative_dir(std::string_view root, std::string_view path) {
  auto r = path_components(root), p = path_components(path);
  if (p.size() < r.size()) return std::nullopt;
  for (size_t k = 0; k < r.size(); ++k)
    if (r[k] != p[k]) return std::nullopt;
  std::string out;
  for (size_t k = r.size(); k < p.size(); ++k) {
    auto comp = p[k];
    if (comp == "." || comp == ".." || comp == "/" || !platform::utf8_is_valid(comp))
      return std::nullopt;
    out.append(comp).append("/");
  }
  return out;
}

std::vector<std::string_view> path_components(std::string_view p) {
  return platform::path_components(p);
}

std::string resolve_path_arg(std::string_view root, std::string_view path) {
  if (!path.empty() && path[0] == '/') return std::string(path);
  std::string out(root);
  if (!out.empty() && out.back() != '/') out += '/';
  out.append(path);
  return out;
}

}  // namespace vx::tools
