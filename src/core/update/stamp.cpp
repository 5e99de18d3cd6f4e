// The build stamp: its JSON form, the marker scan of a file and the order of builds.
#include "core/update/stamp.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include "json/json.h"
#include "platform/files.h"
#include "platform/text/strings.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"
#include "platform/unique_fd.h"

namespace vx::core {
namespace {

bool stamp_text_ok(std::string_view s) {
  if (s.find("..") != std::string_view::npos) return false;
  if (s.find_first_of(" /\\") != std::string_view::npos) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x20 || b == 0x7F) return false;
    if (b == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9F)
      return false;  // C1 controls
  }
  return !platform::contains_unicode_space_lenient(s);
}

}  // namespace

std::optional<BuildStamp> parse_build_stamp(std::string_view text) {
  json::JsonCursor c(text);
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || text[first] != '{' || !json::json_begin_object(c))
    return std::nullopt;
  BuildStamp s;
  auto read_u32 = [&](uint32_t& out) {
    auto v = json::json_read_i64(c);
    if (!v || *v < 0 || *v > static_cast<int64_t>(UINT32_MAX)) return false;
    out = static_cast<uint32_t>(*v);
    return true;
  };
  for (;;) {
    auto key = json::json_next_key(c);
    if (!key) return std::nullopt;
    if (!*key) break;
    std::string* text_field = nullptr;
    for (auto [name, field] : {std::pair{"v", &s.v}, std::pair{"c", &s.c}, std::pair{"h", &s.h},
                               std::pair{"ch", &s.ch}, std::pair{"t", &s.t}})
      if (json::json_string_equals(**key, name)) text_field = field;
    if (text_field) {
      const size_t at = text.find_first_not_of(" \t\r\n", c.pos);
      if (at == std::string_view::npos || text[at] != '"') return std::nullopt;
      auto v = json::read_json_string_token(c);
      if (!v) return std::nullopt;
      *text_field = std::move(*v);
    } else if (json::json_string_equals(**key, "d")) {
      auto v = json::json_read_i64(c);
      if (!v || *v < 0) return std::nullopt;
      s.d = *v;
    } else if (json::json_string_equals(**key, "f")) {
      if (!read_u32(s.f)) return std::nullopt;
    } else if (json::json_string_equals(**key, "abi")) {
      if (!read_u32(s.abi)) return std::nullopt;
    } else if (json::json_string_equals(**key, "x")) {
      auto v = json::json_read_i64(c);
      if (!v || *v < 0) return std::nullopt;
      s.x = *v != 0;
    } else if (!json::json_skip_value(c)) {
      return std::nullopt;
    }
  }
  if (s.v.empty() || s.c.empty()) return std::nullopt;
  for (const std::string* t : {&s.v, &s.c, &s.h, &s.ch, &s.t})
    if (!stamp_text_ok(*t)) return std::nullopt;
  return s;
}

std::string short_build_label(const BuildStamp& stamp) {
  return fmt::format("{}·{}", stamp.v, stamp.c);
}

std::string version_dir_name(const BuildStamp& stamp) {
  using namespace std::chrono;
  const sys_seconds t{seconds{stamp.d}};
  const sys_days day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss hms{t - day};
  return fmt::format("{}-{}-{:04}{:02}{:02}.{:02}{:02}", stamp.v, stamp.c,
                     static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()), hms.hours().count(), hms.minutes().count());
}

std::string_view stamp_marker() {
  // The volatile read keeps the compiler from building the text as a constant (it fits in the
  // string's own buffer, which would then hold a second marker in the file), and the parts keep
  // it out of the file's string literals.
  static const std::string marker = [] {
    volatile char zero = 0;
    std::string m(1, zero);
    for (const char* part : {"VEXMOOR", "-", "STAMP"}) m += part;
    return m + zero;
  }();
  return marker;
}

std::optional<BuildStamp> parse_stamp_after_marker(std::string_view bytes) {
  if (!bytes.starts_with(R"({"v":)")) return std::nullopt;
  const size_t close = bytes.substr(0, kStampTextMax).find('}');
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view text = bytes.substr(0, close + 1);
  if (!platform::utf8_is_valid(text)) return std::nullopt;
  return parse_build_stamp(text);
}

std::expected<platform::UniqueFd, int> open_program_file(const std::filesystem::path& path) {
  auto fd = platform::open_regular_file(path);
  if (!fd) return std::unexpected(fd.error());
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return std::unexpected(errno);
  if (static_cast<uint64_t>(st.st_size) > kProgramFileBytes) return std::unexpected(EFBIG);
  return std::move(*fd);
}

std::expected<std::optional<BuildStamp>, std::error_code> read_build_stamp_of_file(
    const std::filesystem::path& path) {
  auto opened = open_program_file(path);
  if (!opened) return std::unexpected(std::error_code(opened.error(), std::generic_category()));
  const platform::UniqueFd fd = std::move(*opened);
  // One buffer whatever the file's size: a step of 256 KiB plus room for a marker and its
  // text that straddle two steps, carried to the front so the next pass sees them whole.
  constexpr size_t kStep = 262144;
  const std::string_view marker = stamp_marker();
  const size_t kCarry = marker.size() + kStampTextMax;
  const auto buf = std::make_unique_for_overwrite<char[]>(kStep + kCarry);
  size_t filled = 0;
  for (;;) {
    while (filled < kStep + kCarry) {
      const ssize_t n = ::read(fd.get(), buf.get() + filled, kStep + kCarry - filled);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
      if (n == 0) break;
      filled += static_cast<size_t>(n);
    }
    const bool full = filled == kStep + kCarry;
    const std::string_view view(buf.get(), filled);
    for (size_t at = view.find(marker); at != std::string_view::npos;
         at = view.find(marker, at + 1)) {
      if (full && at >= kStep) break;
      if (auto stamp = parse_stamp_after_marker(view.substr(at + marker.size()))) return stamp;
    }
    if (!full) return std::nullopt;
    std::memmove(buf.get(), buf.get() + kStep, kCarry);
    filled = kCarry;
  }
}

std::vector<uint64_t> version_numbers(std::string_view version) {
  version = version.substr(0, version.find_first_of("-+"));
  std::vector<uint64_t> out;
  for (;;) {
    const size_t dot = version.find('.');
    out.push_back(platform::parse_plus_decimal(version.substr(0, dot)).value_or(0));
    if (dot == std::string_view::npos) return out;
    version.remove_prefix(dot + 1);
  }
}

bool stamp_is_older(const BuildStamp& a, const BuildStamp& b) {
  const std::vector<uint64_t> na = version_numbers(a.v), nb = version_numbers(b.v);
  if (na != nb) return na < nb;  // element by element; a prefix is the older
  return a.d < b.d;
}

bool same_build(const BuildStamp& a, const BuildStamp& b) {
  return a.v == b.v && a.c == b.c && a.d == b.d;
}

}  // namespace vx::core
