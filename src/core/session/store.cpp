// The session directory: log names, listing and lookup by id.
#include "core/session/store.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/text/utf8.h"

namespace vx::core::session {

void push_padded_decimal(std::string& out, uint64_t value, int width) {
  std::string digits = std::to_string(value);
  for (int i = static_cast<int>(digits.size()); i < width; ++i) out.push_back('0');
  out += digits;
}

std::string join_path(std::string_view dir, std::string_view name) {
  std::string p(dir);
  if (!p.empty() && p.back() != '/') p.push_back('/');
  p += name;
  return p;
}

void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}

namespace {

bool path_free(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) != 0;
}

}  // namespace

std::string log_stamp(uint64_t ms) {
  int64_t y;
  unsigned mo, d;
  civil_from_days(static_cast<int64_t>(ms / 86'400'000), y, mo, d);
  const uint64_t sod = (ms / 1000) % 86'400;
  std::string s;
  push_padded_decimal(s, static_cast<uint64_t>(y), 4);
  push_padded_decimal(s, mo, 2);
  push_padded_decimal(s, d, 2);
  s.push_back('-');
  push_padded_decimal(s, sod / 3600, 2);
  push_padded_decimal(s, sod / 60 % 60, 2);
  push_padded_decimal(s, sod % 60, 2);
  return s;
}

std::string new_log_name(std::string_view dir, uint64_t ms) {
  const std::string stamp = log_stamp(ms);
  std::string first = join_path(dir, stamp + ".jsonl");
  if (path_free(first)) return first;
  for (int n = 1; n <= 999; ++n) {
    std::string p = join_path(dir, stamp + "-" + std::to_string(n) + ".jsonl");
    if (path_free(p)) return p;
  }
  return join_path(dir, stamp + "-" + std::to_string(::getpid()) + ".jsonl");
}

bool is_valid_utf8(std::string_view s) {
  return platform::utf8_is_valid(s);
}

std::string_view path_file_name(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view path_dir(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  if (slash == 0) return path.substr(0, 1);
  return path.substr(0, slash);
}

namespace {

// The extension after the last dot; none for "..", a name whose only dot
// leads, or no dot at all.
std::optional<std::string_view> extension_of(std::string_view name) {
  if (name == "..") return std::nullopt;
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

}  // namespace

std::string session_id_of_path(std::string_view log_path) {
  std::string_view name = path_file_name(log_path);
  if (auto ext = extension_of(name)) name = name.substr(0, name.size() - ext->size() - 1);
  if (!is_valid_utf8(name)) return {};
  return std::string(name);
}

std::vector<std::string> list_session_logs(std::string_view dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(std::string(dir).c_str());
  if (!d) return {};
  while (struct dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    auto ext = extension_of(name);
    if (ext && *ext == "jsonl") names.emplace_back(name);
  }
  ::closedir(d);
  // Byte order descending; a longer name sorts before its own prefix.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return std::string_view(a) > std::string_view(b);
  });
  std::vector<std::string> out;
  out.reserve(names.size());
  for (auto& n : names) out.push_back(join_path(dir, n));
  return out;
}

std::optional<std::string> next_log_with_prefix(const std::vector<std::string>& logs,
                                                size_t& cursor, std::string_view id) {
  while (cursor < logs.size()) {
    std::string_view name = path_file_name(logs[cursor++]);
    if (is_valid_utf8(name) && name.starts_with(id)) return logs[cursor - 1];
  }
  return std::nullopt;
}

std::optional<std::string> find_session_log(std::string_view dir, std::string_view id) {
  auto logs = list_session_logs(dir);
  // The whole id names its log even when a longer id starts with it (two
  // sessions begun in the same second).
  for (auto& l : logs) {
    std::string_view name = path_file_name(l);
    if ((name == id || session_id_of_path(l) == id) && is_valid_utf8(name)) return l;
  }
  size_t cursor = 0;
  auto first = next_log_with_prefix(logs, cursor, id);
  if (!first) return std::nullopt;
  if (next_log_with_prefix(logs, cursor, id)) return std::nullopt;
  return first;
}

}  // namespace vx::core::session
