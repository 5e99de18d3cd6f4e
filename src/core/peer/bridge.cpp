// The WSL/Windows bridge: its lookup and the two path forms.
#include "core/peer/bridge.h"

#include <sys/stat.h>

#include <iterator>
#include <vector>

#include "core/peer/record.h"
#include "core/peer/peers.h"
#include "platform/files.h"
#include "platform/text/text.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"

namespace vx::core {

namespace fs = std::filesystem;

namespace {

// The most the mount table is read for: a machine with thousands of mounts.
constexpr std::size_t kMountsBytes = std::size_t{16} << 20;

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
bool is_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool starts_with_nocase(std::string_view text, std::string_view head) {
  return text.size() >= head.size() && platform::eq_ignore_ascii_case(text.substr(0, head.size()), head);
}

bool names_drive_c(std::string_view text) {
  return starts_with_nocase(text, "C:");
}

std::vector<std::string_view> split(std::string_view text, std::string_view seps) {
  std::vector<std::string_view> out;
  size_t at = 0;
  for (;;) {
    const size_t end = text.find_first_of(seps, at);
    out.push_back(
        text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (end == std::string_view::npos) return out;
    at = end + 1;
  }
}

void replace_all(std::string& text, char from, char to) {
  for (char& c : text)
    if (c == from) c = to;
}

std::optional<struct stat> stat_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return st;
}

// The candidate as a bridge root, or none: not the own root, its `live` and
// `box` made, a directory of the own root's owner.
std::optional<fs::path> validated(const fs::path& candidate, const fs::path& own_root) {
  if (candidate.empty() || same_path(candidate.string(), own_root.string())) return std::nullopt;
  for (const char* sub : {"live", "box"})
    if (!make_private_dirs(candidate / sub)) return std::nullopt;
  const auto theirs = stat_of(candidate);
  const auto ours = stat_of(own_root);
  if (!theirs || !ours || !S_ISDIR(theirs->st_mode) || theirs->st_uid != ours->st_uid)
    return std::nullopt;
  return candidate;
}

}  // namespace

BridgeSetting bridge_setting_of(const std::optional<std::string>& value) {
  const std::string_view v = value ? platform::trim_unicode_space(*value) : std::string_view();
  if (v.empty() || v == "on" || v == "auto" || v == "true") return {};
  if (v == "off" || v == "false") return {BridgeSetting::Kind::Off, {}};
  return {BridgeSetting::Kind::Path, std::string(v)};
}

std::optional<std::string> find_drive_mount_root(std::string_view mounts) {
  for (std::string_view line : split(mounts, "\n")) {
    const std::vector<std::string_view> f = split(line, " ");
    if (f.size() < 4) continue;
    if (f[2] != "drvfs" && f[2] != "9p") continue;
    bool drive_c = names_drive_c(f[0]);
    for (std::string_view option : split(f[3], ";,"))
      if (option.starts_with("path=") && names_drive_c(option.substr(5))) drive_c = true;
    if (!drive_c) continue;
    std::string point(f[1]);
    for (size_t at; (at = point.find("\\040")) != std::string::npos;) point.replace(at, 4, " ");
    const size_t slash = point.rfind('/');
    if (slash == std::string::npos) continue;
    return point.substr(0, slash) + "/";
  }
  return std::nullopt;
}

bool is_user_profile_name(std::string_view name) {
  return name != "Public" && name != "Default" && name != "Default User" && name != "All Users";
}

std::optional<fs::path> find_windows_peers_dir(const fs::path& users) {
  std::optional<fs::path> best;
  std::optional<uint64_t> best_time;
  std::error_code ec;
  for (fs::directory_iterator it(users, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name == "." || name == ".." || !is_user_profile_name(name)) continue;
    const fs::path candidate = users / name / "AppData" / "Local" / "vexmoor";
    std::error_code dir_ec;
    if (!fs::is_directory(candidate, dir_ec)) continue;
    const fs::path root = candidate / "peers";
    const std::optional<uint64_t> time = mtime_ms(root / "live");
    if (!best || (time && (!best_time || *time > *best_time))) {
      best = root;
      best_time = time;
    }
  }
  return best;
}

BridgeInfo find_bridge_dirs(const BridgeSetting& setting, const fs::path& own_root,
                            const platform::EnvLookup& env, const fs::path& mounts) {
  BridgeInfo info;
  const std::optional<std::string> distro = env.lookup("WSL_DISTRO_NAME");
  if (!distro || distro->empty() || !platform::utf8_is_valid(*distro)) return info;
  const std::string table = platform::read_file_text(mounts, kMountsBytes).value_or(std::string());
  info.mount_root = find_drive_mount_root(table).value_or("/mnt/");
  std::optional<fs::path> candidate;
  const std::optional<std::string> named = env.lookup("VEXMOOR_PEERS_BRIDGE");
  if (named && !named->empty()) {
    if (setting.kind != BridgeSetting::Kind::Off) candidate = fs::path(*named);
  } else if (setting.kind == BridgeSetting::Kind::Auto) {
    candidate = find_windows_peers_dir(fs::path(info.mount_root) / "c" / "Users");
  } else if (setting.kind == BridgeSetting::Kind::Path) {
    candidate = fs::path(setting.path);
  }
  info.host = "wsl:" + *distro;
  if (candidate) info.bridge_root = validated(*candidate, own_root);
  info.in_use = info.bridge_root.has_value();
  return info;
}

std::string to_windows_path(const BridgeInfo& info, std::string_view path) {
  if (!info.host.starts_with("wsl:") || info.host.size() <= 4) return std::string(path);
  const std::string_view distro = std::string_view(info.host).substr(4);
  if (!info.mount_root.empty() && path.starts_with(info.mount_root)) {
    const std::string_view rest = path.substr(info.mount_root.size());
    const size_t slash = rest.find('/');
    const std::string_view drive = rest.substr(0, slash);
    if (drive.size() == 1 && is_letter(drive[0])) {
      std::string out{upper(drive[0]), ':', '\\'};
      if (slash != std::string_view::npos) out += rest.substr(slash + 1);
      replace_all(out, '/', '\\');
      return out;
    }
  }
  if (path.starts_with('/')) {
    std::string out = "\\\\wsl.localhost\\" + std::string(distro) + std::string(path);
    replace_all(out, '/', '\\');
    return out;
  }
  return std::string(path);
}

std::string translate_wsl_path(std::string_view path, std::string_view mount_root,
                               std::string_view distro) {
  std::string p(path);
  if (p.size() > 7 && p.starts_with("\\\\?\\UNC\\"))
    p = "\\\\" + p.substr(8);
  else if (p.starts_with("\\\\?\\"))
    p = p.substr(4);
  if (p.size() >= 2 && is_letter(p[0]) && p[1] == ':') {
    const std::string drive = std::string(mount_root) + lower(p[0]);
    if (p.size() == 2) return drive;
    if (p[2] == '/' || p[2] == '\\') {
      size_t at = 2;
      while (at < p.size() && (p[at] == '/' || p[at] == '\\')) ++at;
      std::string rest = p.substr(at);
      replace_all(rest, '\\', '/');
      return rest.empty() ? drive : drive + "/" + rest;
    }
  }
  size_t head = 0;
  if (starts_with_nocase(p, "\\\\wsl.localhost\\"))
    head = 16;
  else if (starts_with_nocase(p, "\\\\wsl$\\"))
    head = 7;
  if (head > 0) {
    const size_t end = p.find('\\', head);
    const std::string_view name =
        std::string_view(p).substr(head, end == std::string::npos ? std::string::npos : end - head);
    if (!platform::eq_ignore_ascii_case(name, distro)) return p;
    std::string rest = end == std::string::npos ? std::string() : p.substr(end + 1);
    replace_all(rest, '\\', '/');
    return "/" + rest;
  }
  return p;
}

std::string to_local_path(const BridgeInfo& info, std::string_view path) {
  if (!info.host.starts_with("wsl:") || info.host.size() <= 4) return std::string(path);
  return translate_wsl_path(path, info.mount_root, std::string_view(info.host).substr(4));
}

}  // namespace vx::core
