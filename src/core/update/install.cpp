// The versions directory, installing a build and the install receipt.
#include "core/update/install.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

#include "core/env.h"
#include "core/peer/bridge.h"
#include "core/peer/state.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/text/strings.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"
#include "platform/unique_fd.h"

namespace vx::core {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBinary = "vexmoor";
constexpr std::string_view kPluginCompiler = "vexmoor-plugc";
constexpr std::string_view kInstalledFile = "INSTALLED";
constexpr std::string_view kNotesFile = "NOTES";
// The most a version's INSTALLED stamp or the install receipt is read for: a few lines.
constexpr std::size_t kSmallRecordBytes = std::size_t{64} << 10;
constexpr mode_t kDirMode = 0755;

uint64_t now_seconds() {
  const auto t = std::chrono::system_clock::now().time_since_epoch();
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(t).count();
  return s > 0 ? static_cast<uint64_t>(s) : 0;
}

std::string path_error_text(const fs::path& path, int err) {
  return fmt::format("{}: {}", path.string(), std::strerror(err));
}

std::string path_error_text(const fs::path& path, const std::error_code& ec) {
  return fmt::format("{}: {}", path.string(), ec.message());
}

fs::path command_dir(const fs::path& command) {
  return command.has_parent_path() ? command.parent_path() : fs::path(".");
}

fs::path versions_dir(const fs::path& data) {
  return data / "versions";
}

// The modification time of the file a path leads to (links followed).
uint64_t mtime_seconds(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return now_seconds();
  return st.st_mtime > 0 ? static_cast<uint64_t>(st.st_mtime) : 0;
}

// Creates the directory and its missing parents with a fixed mode rather than what the umask
// leaves: the versions must stay readable to the person whatever umask an installer ran under.
std::optional<std::string> make_dir_all(const fs::path& dir, mode_t mode = kDirMode) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return std::nullopt;
  if (dir.has_parent_path() && dir.parent_path() != dir)
    if (auto failed = make_dir_all(dir.parent_path(), mode)) return failed;
  if (::mkdir(dir.c_str(), mode) != 0) {
    if (errno == EEXIST && fs::is_directory(dir, ec)) return std::nullopt;
    return path_error_text(dir, errno);
  }
  if (::chmod(dir.c_str(), mode) != 0) return path_error_text(dir, errno);
  return std::nullopt;
}

bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool same_content(const fs::path& a, const fs::path& b) {
  const platform::UniqueFd fa = open_program_file(a).value_or(platform::UniqueFd());
  const platform::UniqueFd fb = open_program_file(b).value_or(platform::UniqueFd());
  struct stat sa {
  }, sb{};
  if (!fa || !fb || ::fstat(fa.get(), &sa) != 0 || ::fstat(fb.get(), &sb) != 0 ||
      sa.st_size != sb.st_size)
    return false;
  // Large reads: a build is tens of megabytes, and each read is a system call.
  std::vector<char> ba(1 << 20), bb(1 << 20);
  for (;;) {
    const ssize_t na = ::read(fa.get(), ba.data(), ba.size());
    if (na < 0) return false;
    size_t got = 0;
    while (got < static_cast<size_t>(na)) {
      const ssize_t nb = ::read(fb.get(), bb.data() + got, static_cast<size_t>(na) - got);
      if (nb <= 0) return false;
      got += static_cast<size_t>(nb);
    }
    if (na == 0) return ::read(fb.get(), bb.data(), 1) == 0;
    if (std::memcmp(ba.data(), bb.data(), got) != 0) return false;
  }
}

// O_EXCL and O_NOFOLLOW keep a planted file or link at the destination from receiving the
// program; mode 0755 is set whatever the umask.
std::optional<std::string> copy_executable(const fs::path& from, const fs::path& to) {
  auto fail = [&](int err) {
    return fmt::format("{} → {}: {}", from.string(), to.string(),
                       platform::file_read_reason(err, kProgramFileBytes));
  };
  auto opened = open_program_file(from);
  if (!opened) return fail(opened.error());
  const platform::UniqueFd in = std::move(*opened);
  const platform::UniqueFd out(
      ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700));
  if (!out) return fail(errno);
  // The kernel copies (or clones) without the bytes passing through here; a file system that
  // cannot falls back to reading and writing.
  for (;;) {
    const ssize_t n = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, 1 << 30, 0);
    if (n > 0) continue;
    if (n == 0) {
      if (::fchmod(out.get(), 0755) != 0 || ::fsync(out.get()) != 0) return fail(errno);
      return std::nullopt;
    }
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
      return fail(errno);
    break;
  }
  std::vector<char> buf(1 << 20);
  for (;;) {
    const ssize_t n = ::read(in.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    if (n == 0) break;
    if (!write_all(out.get(), buf.data(), static_cast<size_t>(n))) return fail(errno);
  }
  if (::fchmod(out.get(), 0755) != 0 || ::fsync(out.get()) != 0) return fail(errno);
  return std::nullopt;
}

namespace {

std::optional<std::string> write_installed(const fs::path& dir) {
  auto written =
      platform::write_atomically(dir / kInstalledFile, fmt::format("{}\n", now_seconds()), false);
  if (!written) return fmt::format("{}: {}", dir.string(), written.error().message);
  return std::nullopt;
}

// A rename that never replaces: an empty directory of the same name would otherwise be
// swapped out silently.
std::optional<std::string> rename_new(const fs::path& from, const fs::path& to) {
  if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
    return path_error_text(to, errno);
  return std::nullopt;
}

// Prepares a version under a temporary name and renames it into place, so a listed version
// is always whole. `fill` puts the binary in; `hook` sees it before the rename.
std::optional<std::string> place_version(const fs::path& versions, const std::string& name,
                                         const auto& fill, const InstallHook& hook) {
  const fs::path tmp = versions / fmt::format(".tmp-{}-{}", name, ::getpid());
  std::error_code ec;
  fs::remove_all(tmp, ec);
  if (auto failed = make_dir_all(tmp)) return failed;
  if (auto failed = fill(tmp)) return failed;
  if (auto failed = write_installed(tmp)) return failed;
  platform::fsync_dir(tmp);
  if (hook)
    if (auto refused = hook(0, tmp / kBinary)) return refused;
  if (auto failed = rename_new(tmp, versions / name)) return failed;
  platform::fsync_dir(versions);
  return std::nullopt;
}

// A command that is still a plain file becomes a version, so that it can be returned to. When
// a version of its name holds other bytes, it goes beside it as name.N rather than being lost.
std::expected<std::string, std::string> keep_command_of_before(const InstallPaths& paths) {
  struct stat st {};
  if (::lstat(paths.command.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::string{};
  const fs::path versions = versions_dir(paths.data);
  auto stamp = read_build_stamp_of_file(paths.command);
  const std::string base = stamp && *stamp
                               ? version_dir_name(**stamp)
                               : fmt::format("unknown-{}", mtime_seconds(paths.command));
  std::string name = base;
  std::error_code ec;
  for (unsigned n = 2; fs::is_directory(versions / name, ec); ++n) {
    if (same_content(versions / name / kBinary, paths.command)) return std::string{};
    name = fmt::format("{}.{}", base, n);
  }
  auto failed = place_version(versions, name,
                              [&](const fs::path& tmp) -> std::optional<std::string> {
                                if (::link(paths.command.c_str(), (tmp / kBinary).c_str()) == 0)
                                  return std::nullopt;
                                return copy_executable(paths.command, tmp / kBinary);
                              },
                              {});
  if (failed) return std::unexpected(*failed);
  return fmt::format("the command of before is kept as {}\n", name);
}

std::expected<std::string, std::string> install_into_versions(const fs::path& data,
                                                              const fs::path& binary,
                                                              const BuildStamp& stamp,
                                                              const InstallHook& hook) {
  const fs::path versions = versions_dir(data);
  // Two different binaries can carry stamps of one name (a rebuild of one commit within a
  // minute): the second goes beside the first instead of being taken for it.
  const std::string base = version_dir_name(stamp);
  std::error_code ec;
  for (unsigned attempt = 1;; ++attempt) {
    const std::string name = attempt == 1 ? base : fmt::format("{}.{}", base, attempt);
    const fs::path dir = versions / name;
    if (!fs::is_directory(dir, ec)) {
      auto failed = place_version(
          versions, name,
          [&](const fs::path& tmp) {
            if (auto f = copy_executable(binary, tmp / kBinary)) return f;
            const fs::path plugc = binary.parent_path() / kPluginCompiler;
            std::error_code e;
            if (fs::exists(plugc, e)) return copy_executable(plugc, tmp / kPluginCompiler);
            return std::optional<std::string>{};
          },
          hook);
      if (failed) return std::unexpected(*failed);
      return name;
    }
    if (same_content(dir / kBinary, binary)) {
      (void)write_installed(dir);
      return name;
    }
  }
}

std::optional<std::string> link_command(const fs::path& command, const fs::path& version_dir,
                                        const InstallHook& hook) {
  const fs::path dir = command_dir(command);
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
    if (::symlink(links[n].target.c_str(), tmp.c_str()) != 0) return path_error_text(tmp, errno);
    if (n == 0 && hook)
      if (auto refused = hook(2, links[n].target)) return refused;
    if (::rename(tmp.c_str(), links[n].at.c_str()) != 0) return path_error_text(links[n].at, errno);
  }
  platform::fsync_dir(dir);
  return std::nullopt;
}

// Starts the binary with `--version`: a build that does not start, or names another commit,
// is not put in service. A file still open for writing (ETXTBSY) is waited for briefly.
std::optional<std::string> check_answers_version(const fs::path& binary, const BuildStamp& stamp) {
  platform::SpawnSpec spec;
  spec.program = binary.string();
  spec.args = {"--version"};
  spec.env = platform::Environment::of_process();
  platform::RunOptions options;
  options.timeout = std::chrono::seconds(30);
  for (int attempt = 1;; ++attempt) {
    auto run = platform::run_process(spec, options);
    if (!run && run.error().sys_errno == ETXTBSY && attempt < 20) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      continue;
    }
    if (!run)
      return fmt::format(
          "{}: {}", binary.string(),
          run.error().sys_errno ? std::strerror(run.error().sys_errno) : run.error().message);
    const std::string out = platform::utf8_lossy(run->out);
    if (run->exited() && run->code() == 0 && out.find(stamp.c) != std::string::npos)
      return std::nullopt;
    return fmt::format("{} --version did not answer as build {} does ({}): nothing was installed",
                       binary.string(), short_build_label(stamp),
                       platform::trim_unicode_space_lenient(out));
  }
}

std::string report_of_before(const std::optional<BuildStamp>& before, const BuildStamp& now) {
  if (!before) return {};
  if (same_build(*before, now)) return " (the same build again)";
  return fmt::format(" (was ·{})", before->c);
}

}  // namespace

std::vector<VersionEntry> list_version_entries(const fs::path& data) {
  std::vector<VersionEntry> out;
  std::error_code ec;
  for (fs::directory_iterator it(versions_dir(data), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code e2;
    if (name.empty() || name.front() == '.' || !platform::utf8_is_valid(name) ||
        !fs::exists(it->path() / kBinary, e2))
      continue;
    auto text = platform::read_file_text(it->path() / kInstalledFile, kSmallRecordBytes);
    auto parsed = text ? platform::parse_plus_decimal(platform::trim_unicode_space_lenient(*text))
                       : std::nullopt;
    out.push_back({name, parsed ? *parsed : mtime_seconds(it->path() / kBinary)});
  }
  std::sort(out.begin(), out.end(), [](const VersionEntry& a, const VersionEntry& b) {
    return a.installed_at != b.installed_at ? a.installed_at > b.installed_at : a.name > b.name;
  });
  return out;
}

std::optional<std::string> current_version_name(const InstallPaths& paths) {
  std::error_code ec;
  const fs::path target = fs::read_symlink(paths.command, ec);
  if (ec) return std::nullopt;
  const fs::path p = target.parent_path();
  const fs::path q = p.parent_path();
  if (p.empty() || q.empty() || q != versions_dir(paths.data)) return std::nullopt;
  std::string name = p.filename().string();
  if (name.empty() || name == "." || name == ".." || !platform::utf8_is_valid(name))
    return std::nullopt;
  return name;
}

std::optional<BuildStamp> read_version_stamp(const fs::path& data, std::string_view name) {
  auto stamp = read_build_stamp_of_file(versions_dir(data) / name / kBinary);
  if (!stamp) return std::nullopt;
  return *stamp;
}

bool version_dir_usable(const fs::path& data, std::string_view name) {
  const std::optional<BuildStamp> stamp = read_version_stamp(data, name);
  return stamp && (stamp->x.has_value() || stamp->ch == "dev");
}

std::vector<std::string> versions_to_prune(const InstallPaths& paths,
                                           std::optional<std::string_view> previous) {
  const std::optional<std::string> current = current_version_name(paths);
  std::vector<std::string> others;
  for (VersionEntry& e : list_version_entries(paths.data))
    if (e.name != current) others.push_back(std::move(e.name));
  if (others.size() <= 1) return {};
  // The newest other version stays to roll back to, and one developer build besides it.
  std::optional<std::string> usable;
  if (previous && std::find(others.begin(), others.end(), *previous) != others.end() &&
      version_dir_usable(paths.data, *previous))
    usable = std::string(*previous);
  for (size_t i = 0; !usable && i < others.size(); ++i)
    if (version_dir_usable(paths.data, others[i])) usable = others[i];
  std::vector<std::string> surplus;
  for (size_t i = 1; i < others.size(); ++i)
    if (others[i] != usable) surplus.push_back(others[i]);
  return surplus;
}

std::expected<platform::FileLock, std::string> lock_versions_dir(const fs::path& versions) {
  auto lock = platform::open_lock_file(versions, "the versions", std::chrono::seconds(10));
  if (!lock) return std::unexpected(fmt::format("{}: {}", versions.string(), lock.error().message));
  return std::move(*lock);
}

std::expected<std::vector<std::string>, std::string> remove_surplus_versions(
    const InstallPaths& paths) {
  const fs::path versions = versions_dir(paths.data);
  auto lock = lock_versions_dir(versions);
  if (!lock) return std::unexpected(lock.error());
  const std::optional<std::string> current = current_version_name(paths);
  std::vector<std::string> removed;
  for (const std::string& name : versions_to_prune(paths)) {
    if (name.empty() || name == current || name.find_first_of("/\\") != std::string::npos ||
        name.front() == '.')
      continue;
    std::error_code ec;
    fs::remove_all(versions / name, ec);
    if (!ec) removed.push_back(name);
  }
  return removed;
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
    fs::remove_all(versions_dir(data) / e.name, ec);
    if (!ec) removed.push_back(e.name);
  }
  return removed;
}

void sweep_install_leftovers(const InstallPaths& paths) {
  std::error_code ec;
  for (fs::directory_iterator it(versions_dir(paths.data), ec), end; !ec && it != end;
       it.increment(ec))
    if (platform::utf8_lossy(it->path().filename().string()).starts_with(".tmp-")) {
      std::error_code e;
      fs::remove_all(it->path(), e);
    }
  auto remove_files = [](const fs::path& dir, std::string_view prefix) {
    std::error_code e1;
    for (fs::directory_iterator it(dir, e1), end; !e1 && it != end; it.increment(e1)) {
      std::error_code e;
      if (platform::utf8_lossy(it->path().filename().string()).starts_with(prefix) &&
          !fs::is_directory(it->symlink_status(e)))
        fs::remove(it->path(), e);
    }
  };
  remove_files(command_dir(paths.command), ".vexmoor.new-");
  remove_files(command_dir(paths.command), ".vexmoor.old-");
  remove_files(paths.data / "update" / "old", "");
}

std::string quote_receipt_value(std::string_view text) {
  std::string out = "\"";
  for (const char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (b < 0x20 || b == 0x7F) {
      out += fmt::format("\\u{:04X}", b);
    } else {
      out += ch;
    }
  }
  return out + '"';
}

std::expected<void, std::string> write_install_receipt(const InstallPaths& paths,
                                                       const InstallOrigin& origin) {
  const fs::path dir = paths.data / "update";
  if (auto failed = make_dir_all(dir)) return std::unexpected(*failed);
  const std::string text = fmt::format(
      "# vexmoor: who installed the command\nlink = {}\nchannel = {}\n"
      "source = {}\ninstalled_at = {}\n",
      quote_receipt_value(platform::utf8_lossy(paths.command.string())),
      quote_receipt_value(origin.channel), quote_receipt_value(origin.source), now_seconds());
  auto written = platform::write_atomically(dir / "receipt", text, false);
  if (!written)
    return std::unexpected(fmt::format("{}: {}", dir.string(), written.error().message));
  return {};
}

std::optional<InstallReceipt> read_install_receipt(const fs::path& data) {
  auto text = platform::read_file_text(data / "update" / "receipt", kSmallRecordBytes);
  if (!text || !platform::utf8_is_valid(*text)) return std::nullopt;
  auto unquote = [](std::string_view v) {
    if (v.size() < 2 || v.front() != '"' || v.back() != '"') return std::string(v);
    v = v.substr(1, v.size() - 2);
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
      if (v[i] != '\\') {
        out += v[i];
        continue;
      }
      if (++i == v.size()) break;
      // \u00XX is how the writer keeps a control character on its line.
      if (v[i] == 'u' && v.size() - i > 4) {
        unsigned code = 0;
        bool hex = true;
        for (const char h : v.substr(i + 1, 4)) {
          const int d = h >= '0' && h <= '9'   ? h - '0'
                        : h >= 'A' && h <= 'F' ? h - 'A' + 10
                        : h >= 'a' && h <= 'f' ? h - 'a' + 10
                                               : -1;
          hex = hex && d >= 0;
          code = code * 16 + static_cast<unsigned>(std::max(d, 0));
        }
        if (hex && code < 0x80) {
          out += static_cast<char>(code);
          i += 4;
          continue;
        }
      }
      out += v[i];
    }
    return out;
  };
  InstallReceipt r;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    const std::string_view line = platform::trim_unicode_space_lenient(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = platform::trim_unicode_space_lenient(line.substr(0, eq));
    const std::string_view value = platform::trim_unicode_space_lenient(line.substr(eq + 1));
    if (key == "link")
      r.link = unquote(value);
    else if (key == "channel")
      r.channel = unquote(value);
    else if (key == "source")
      r.source = unquote(value);
    else if (key == "installed_at")
      r.installed_at = platform::parse_plus_decimal(value).value_or(0);
  }
  if (r.link.empty()) return std::nullopt;
  return r;
}

std::string live_sessions_note(const fs::path& data) {
  // Under WSL this side's records carry its host word: the bridge's lookup (off) names it.
  const fs::path root = data / "peers";
  const BridgeInfo side = find_bridge_dirs({BridgeSetting::Kind::Off, {}}, root, process_env());
  const size_t n = list_local_records(root, "", side).size();
  if (n == 0) return {};
  if (n == 1) return " · 1 live session will offer a restart";
  return fmt::format(" · {} live sessions will offer a restart", n);
}

std::expected<std::string, std::string> self_install(const InstallPaths& paths,
                                                     const fs::path& binary, uint64_t keep,
                                                     const InstallOrigin& origin,
                                                     const ReleaseNotesHook& notes,
                                                     const InstallHook& hook) {
  auto stamp = read_build_stamp_of_file(binary);
  if (!stamp) return std::unexpected(path_error_text(binary, stamp.error()));
  if (!*stamp)
    return std::unexpected(fmt::format(
        "{}: the binary carries no build stamp — build it from this tree", binary.string()));
  const BuildStamp& now = **stamp;
  if (auto refused = check_answers_version(binary, now)) return std::unexpected(*refused);

  const fs::path versions = versions_dir(paths.data);
  for (const fs::path& dir : {versions, command_dir(paths.command)})
    if (auto failed = make_dir_all(dir)) return std::unexpected(*failed);
  auto lock = lock_versions_dir(versions);
  if (!lock) return std::unexpected(lock.error());
  sweep_install_leftovers(paths);

  std::string report;
  std::optional<BuildStamp> before;
  if (const std::optional<std::string> current = current_version_name(paths)) {
    before = read_version_stamp(paths.data, *current);
  } else {
    auto kept = keep_command_of_before(paths);
    if (!kept) return std::unexpected(kept.error());
    report = std::move(*kept);
  }

  auto name = install_into_versions(paths.data, binary, now, hook);
  if (!name) return std::unexpected(name.error());
  const fs::path dir = versions / *name;
  if (before && before->c != now.c && notes)
    if (auto text = notes(*before, now))
      (void)platform::write_atomically(dir / kNotesFile, *text, false);
  if (hook)
    if (auto refused = hook(1, dir / kBinary)) return std::unexpected(*refused);
  if (auto failed = link_command(paths.command, dir, hook)) return std::unexpected(*failed);
  if (auto written = write_install_receipt(paths, origin); !written)
    return std::unexpected(written.error());
  if (hook) (void)hook(3, dir / kBinary);

  const std::vector<std::string> removed = prune_versions(paths.data, *name, keep);
  report += fmt::format("installed {} → {}", short_build_label(now), dir.string());
  report += report_of_before(before, now);
  if (!removed.empty()) report += fmt::format("\nremoved: {}", fmt::join(removed, ", "));
  report += live_sessions_note(paths.data);
  return report;
}

std::optional<fs::path> install_bin_dir(const platform::EnvLookup& env) {
  for (const char* name : {"VEXMOOR_BIN_DIR", "XDG_BIN_HOME"})
    if (auto d = env.lookup(name); d && !d->empty()) return fs::path(*d);
  if (auto h = env.lookup("HOME"); h && !h->empty()) return fs::path(*h) / ".local" / "bin";
  return std::nullopt;
}

std::optional<InstallPaths> install_paths_of(const platform::EnvLookup& env, const fs::path& cwd) {
  const std::optional<fs::path> data = platform::data_dir(env);
  const std::optional<fs::path> bin = install_bin_dir(env);
  if (!data || !bin) return std::nullopt;
  // Made absolute without resolving links: the command's link must name the path given.
  return InstallPaths{(cwd / *bin / kBinary).lexically_normal(), (cwd / *data).lexically_normal()};
}

std::optional<std::string> sha256_of_file(const fs::path& path) {
  const platform::UniqueFd fd = open_program_file(path).value_or(platform::UniqueFd());
  if (!fd) return std::nullopt;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  std::vector<char> buf(1 << 20);
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    if (EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(n)) != 1) return std::nullopt;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &size) != 1) return std::nullopt;
  std::string out;
  for (unsigned int i = 0; i < size; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

}  // namespace vx::core
