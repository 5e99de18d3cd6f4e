// Lexical path helpers of the permission engine.
#include "core/permit/path_text.h"

namespace vx::core::permit {

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  if (!path.empty() && path[0] == '/') {
    out.emplace_back("/");
    i = 1;
  }
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) out.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

std::string normalize_path(std::string_view path) {
  auto comps = path_components(path);
  bool absolute = !comps.empty() && comps[0] == "/";
  std::vector<std::string_view> kept;
  for (std::size_t i = absolute ? 1 : 0; i < comps.size(); ++i) {
    auto c = comps[i];
    if (c == ".") continue;
    if (c == ".." && !kept.empty() && kept.back() != "..") {
      kept.pop_back();
      continue;
    }
    kept.push_back(c);
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  if (out.empty()) out = ".";
  return out;
}

std::string join_path(std::string_view base, std::string_view rel) {
  if (!rel.empty() && rel[0] == '/') return std::string(rel);
  if (base.empty()) return std::string(rel);
  std::string out(base);
  if (rel.empty()) return out;
  if (out.back() != '/') out += '/';
  out += rel;
  return out;
}

bool path_inside(std::string_view path, std::string_view dir) {
  auto p = path_components(path);
  auto d = path_components(dir);
  if (d.size() > p.size()) return false;
  for (std::size_t i = 0; i < d.size(); ++i) {
    if (p[i] != d[i]) return false;
  }
  return true;
}

bool path_equal(std::string_view a, std::string_view b) {
  return path_components(a) == path_components(b);
}

std::string parent_path(std::string_view path) {
  auto comps = path_components(path);
  if (comps.size() <= 1) return {};
  std::string out;
  for (std::size_t i = 0; i + 1 < comps.size(); ++i) {
    if (i > 0 && out != "/") out += '/';
    out += comps[i];
  }
  return out;
}

std::string relative_to(std::string_view path, std::string_view dir) {
  auto p = path_components(path);
  auto d = path_components(dir);
  std::string out;
  for (std::size_t i = d.size(); i < p.size(); ++i) {
    if (!out.empty()) out += '/';
    out += p[i];
  }
  return out;
}

bool has_dotdot_component(std::string_view path) {
  for (auto c : path_components(path)) {
    if (c == "..") return true;
  }
  return false;
}

namespace {
char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
}  // namespace

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = lower(c);
  return out;
}

}  // namespace vx::core::permit
