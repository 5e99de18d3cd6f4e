// The build stamp, the versions directory and installing a build.
#include "core/update/install.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <system_error>

#include "ai/http_message.h"
#include "core/account.h"
#include "json/json.h"
#include "platform/files.h"
#include "platform/strings.h"
#include "platform/unicode_space.h"

namespace vx::core {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBinary = "vexmoor";
constexpr std::string_view kPluginCompiler = "vexmoor-plugc";
constexpr std::string_view kInstalledFile = "INSTALLED";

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

uint64_t now_seconds() {
  const auto t = std::chrono::system_clock::now().time_since_epoch();
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(t).count();
  return s > 0 ? static_cast<uint64_t>(s) : 0;
}

std::string error_text(const fs::path& path, const std::error_code& ec) {
  return fmt::format("{}: {}", path.string(), ec.message());
}

// The modification time of the file a path leads to (links followed).
uint64_t mtime_seconds(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return now_seconds();
  return st.st_mtime > 0 ? static_cast<uint64_t>(st.st_mtime) : 0;
}

// Whether two files hold the same bytes; false when either cannot be read.
bool same_content(const fs::path& a, const fs::path& b) {
  std::error_code ec1, ec2;
  if (fs::file_size(a, ec1) != fs::file_size(b, ec2) || ec1 || ec2) return false;
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  if (!fa || !fb) return false;
  std::vector<char> ba(1 << 16), bb(1 << 16);
  while (fa && fb) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    if (fa.gcount() != fb.gcount() || !std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin()))
      return false;
  }
  return fa.eof() && fb.eof();
}

struct VersionEntry {
  std::string name;
  uint64_t installed_at = 0;
};

std::vector<VersionEntry> list_version_entries(const fs::path& data) {
  std::vector<VersionEntry> out;
  std::error_code ec;
  for (fs::directory_iterator it(data / "versions", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code e2;
    if (name.empty() || name.front() == '.' || !fs::exists(it->path() / kBinary, e2)) continue;
    uint64_t at = 0;
    auto text = platform::read_file_text(it->path() / kInstalledFile);
    auto parsed = text ? platform::parse_plus_decimal(platform::trim_unicode_space_lenient(*text))
                       : std::nullopt;
    at = parsed ? *parsed : mtime_seconds(it->path() / kBinary);
    out.push_back({name, at});
  }
  std::sort(out.begin(), out.end(), [](const VersionEntry& a, const VersionEntry& b) {
    return a.installed_at != b.installed_at ? a.installed_at > b.installed_at : a.name > b.name;
  });
  return out;
}

void fsync_path(const fs::path& p) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

std::optional<std::string> copy_executable(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (!ec)
    fs::permissions(to,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    ec);
  if (ec) return fmt::format("{} → {}: {}", from.string(), to.string(), ec.message());
  fsync_path(to);
  return std::nullopt;
}

std::optional<std::string> write_installed(const fs::path& dir) {
  auto written =
      platform::write_atomically(dir / kInstalledFile, fmt::format("{}\n", now_seconds()), false);
  if (!written) return fmt::format("{}: {}", dir.string(), written.error().message);
  return std::nullopt;
}

// Prepares a version under a temporary name and renames it into place, so a listed version
// is always whole.
std::optional<std::string> place_version(const fs::path& versions, const std::string& name,
                                         const auto& fill) {
  const fs::path tmp = versions / fmt::format(".tmp-{}-{}", name, ::getpid());
  std::error_code ec;
  fs::remove_all(tmp, ec);
  if (fs::create_directories(tmp, ec); ec) return error_text(tmp, ec);
  if (auto failed = fill(tmp)) return failed;
  if (auto failed = write_installed(tmp)) return failed;
  fsync_path(tmp);
  if (fs::rename(tmp, versions / name, ec); ec) return error_text(versions / name, ec);
  platform::fsync_dir(versions);
  return std::nullopt;
}

// A command that is still a plain file becomes a version, so that it can be returned to.
std::expected<std::string, std::string> keep_command_of_before(const fs::path& command,
                                                               const fs::path& versions) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(command, ec);
  if (ec || !fs::is_regular_file(st)) return std::string{};
  const std::string name = fmt::format("unknown-{}", mtime_seconds(command));
  if (fs::is_directory(versions / name, ec)) return std::string{};
  auto failed =
      place_version(versions, name, [&](const fs::path& tmp) -> std::optional<std::string> {
        std::error_code e;
        fs::create_hard_link(command, tmp / kBinary, e);
        if (!e) return std::nullopt;
        return copy_executable(command, tmp / kBinary);
      });
  if (failed) return std::unexpected(*failed);
  return fmt::format("the command of before is kept as {}\n", name);
}

std::optional<std::string> link_command(const fs::path& command, const fs::path& version_dir) {
  const fs::path dir = command.has_parent_path() ? command.parent_path() : fs::path(".");
  struct Link {
    fs::path at, target;
  };
  std::vector<Link> links{{command, version_dir / kBinary}};
  std::error_code ec;
  if (fs::exists(version_dir / kPluginCompiler, ec))
    links.push_back({dir / kPluginCompiler, version_dir / kPluginCompiler});
  for (size_t n = 0; n < links.size(); ++n) {
    const fs::path tmp = dir / fmt::format(".vexmoor.new-{}-{}", ::getpid(), n);
    fs::remove(tmp, ec);
    if (fs::create_symlink(links[n].target, tmp, ec); ec) return error_text(tmp, ec);
    if (fs::rename(tmp, links[n].at, ec); ec) return error_text(links[n].at, ec);
  }
  platform::fsync_dir(dir);
  return std::nullopt;
}

std::vector<std::string> prune_versions(const fs::path& data, std::string_view in_use,
                                        uint64_t keep) {
  std::vector<std::string> removed;
  uint64_t kept = 0;
  for (const VersionEntry& e : list_version_entries(data)) {
    if (e.name == in_use) continue;
    if (kept < keep) {
      ++kept;
      continue;
    }
    std::error_code ec;
    fs::remove_all(data / "versions" / e.name, ec);
    if (!ec) removed.push_back(e.name);
  }
  return removed;
}

std::expected<platform::FileLock, std::string> lock_versions(const fs::path& versions) {
  auto lock = platform::open_lock_file(versions, "the versions", std::chrono::seconds(10));
  if (!lock) return std::unexpected(fmt::format("{}: {}", versions.string(), lock.error().message));
  return std::move(*lock);
}

void sweep_leftovers(const fs::path& versions, const fs::path& command_dir) {
  std::error_code ec;
  for (fs::directory_iterator it(versions, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().starts_with(".tmp-")) {
      std::error_code e;
      fs::remove_all(it->path(), e);
    }
  for (fs::directory_iterator it(command_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code e;
    if ((name.starts_with(".vexmoor.new-") || name.starts_with(".vexmoor.old-")) &&
        !fs::is_directory(it->symlink_status(e)))
      fs::remove(it->path(), e);
  }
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

std::optional<std::string> current_release(const fs::path& command, const fs::path& data) {
  std::error_code ec;
  const fs::path target = fs::read_symlink(command, ec);
  if (ec) return std::nullopt;
  const fs::path p = target.parent_path();
  const fs::path q = p.parent_path();
  if (p.empty() || q.empty() || q != data / "versions") return std::nullopt;
  std::string name = p.filename().string();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

std::vector<std::string> installed_releases(const fs::path& data) {
  std::vector<std::string> out;
  for (VersionEntry& e : list_version_entries(data)) out.push_back(std::move(e.name));
  return out;
}

std::vector<std::string> surplus_releases(const fs::path& command, const fs::path& data) {
  const std::optional<std::string> current = current_release(command, data);
  std::vector<std::string> others;
  for (std::string& name : installed_releases(data))
    if (name != current) others.push_back(std::move(name));
  // The newest other version stays to roll back to.
  if (others.size() <= 1) return {};
  others.erase(others.begin());
  return others;
}

std::expected<std::vector<std::string>, std::string> prune_releases(const fs::path& command,
                                                                    const fs::path& data) {
  const fs::path versions = data / "versions";
  auto lock = lock_versions(versions);
  if (!lock) return std::unexpected(lock.error());
  const std::optional<std::string> current = current_release(command, data);
  std::vector<std::string> removed;
  for (const std::string& name : surplus_releases(command, data)) {
    if (name.empty() || name == current || name.find_first_of("/\\") != std::string::npos ||
        name.front() == '.')
      continue;
    std::error_code ec;
    fs::remove_all(versions / name, ec);
    if (!ec) removed.push_back(name);
  }
  return removed;
}

std::expected<std::string, std::string> self_install(const fs::path& executable,
                                                     const BuildStamp& stamp, const fs::path& data,
                                                     const fs::path& bin, uint64_t keep,
                                                     std::string_view /*source*/) {
  const fs::path versions = data / "versions";
  const fs::path command = bin / kBinary;
  std::error_code ec;
  for (const fs::path& dir : {versions, bin})
    if (fs::create_directories(dir, ec); ec) return std::unexpected(error_text(dir, ec));
  auto lock = lock_versions(versions);
  if (!lock) return std::unexpected(lock.error());
  sweep_leftovers(versions, bin);

  std::string report;
  const std::optional<std::string> before = current_release(command, data);
  if (!before) {
    auto kept = keep_command_of_before(command, versions);
    if (!kept) return std::unexpected(kept.error());
    report = std::move(*kept);
  }

  // Two different binaries can carry stamps of one name (a rebuild of one commit within a
  // minute): the second goes beside the first instead of being taken for it.
  const std::string base = version_dir_name(stamp);
  std::string name = base;
  for (unsigned attempt = 2; fs::is_directory(versions / name, ec) &&
                             !same_content(versions / name / kBinary, executable);
       ++attempt)
    name = fmt::format("{}.{}", base, attempt);
  const fs::path dir = versions / name;
  if (fs::is_directory(dir, ec)) {
    if (auto failed = write_installed(dir)) return std::unexpected(*failed);
  } else {
    auto failed = place_version(versions, name, [&](const fs::path& tmp) {
      if (auto f = copy_executable(executable, tmp / kBinary)) return f;
      const fs::path plugc = executable.parent_path() / kPluginCompiler;
      std::error_code e;
      if (fs::exists(plugc, e)) return copy_executable(plugc, tmp / kPluginCompiler);
      return std::optional<std::string>{};
    });
    if (failed) return std::unexpected(*failed);
  }
  if (auto failed = link_command(command, dir)) return std::unexpected(*failed);

  report += fmt::format("installed {} → {}", short_build_label(stamp), dir.string());
  if (before && *before == name) report += " (the same build again)";
  const std::vector<std::string> removed = prune_versions(data, name, keep);
  if (!removed.empty()) report += fmt::format("\nremoved: {}", fmt::join(removed, ", "));
  return report;
}

}  // namespace vx::core
