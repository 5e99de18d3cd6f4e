// The site update check and the install of a release from the site.
#include "cli/commands/site_update.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <variant>

#include "ai/money/balance.h"
#include "ai/transport/http.h"
#include "ai/transport/url.h"
#include "cli/agents/homes.h"
#include "cli/commands/self_install.h"
#include "core/update/minisign.h"
#include "core/update/site.h"
#include "platform/files.h"
#include "platform/text/strings.h"
#include "platform/text/unicode_space.h"
#include "platform/unique_fd.h"
#include "platform/text/utf8.h"

namespace vx::cli {
namespace {

namespace fs = std::filesystem;
using core::BuildStamp;

constexpr uint64_t kFeedCap = 1024;
constexpr uint64_t kSumsCap = 64 * 1024;
constexpr uint64_t kBuildCap = 256ull << 20;
constexpr uint64_t kCommitsCap = 8ull << 20;
constexpr auto kFeedDeadline = std::chrono::seconds(15);
constexpr auto kFileDeadline = std::chrono::seconds(300);
constexpr std::string_view kSignedOffer = "/update installs it, its signature checked";
constexpr std::string_view kHistoryOffer = "/update installs it if your build is in its history";
constexpr size_t kRefusalsKept = 8;

// Back to idle on every way out of a check, early answers included.
struct PhaseReset {
  ~PhaseReset() { core::update_progress().set(0); }
};

std::string label(const BuildStamp& s) { return core::short_build_label(s); }

std::expected<std::string, std::string> site_get(const std::string& address, uint64_t cap,
                                                 std::chrono::seconds deadline,
                                                 const ai::HttpProgress& progress = {}) {
  auto url = ai::parse_url(address);
  if (!url) return std::unexpected(fmt::format("{}: {}", address, url.error().display()));
  ai::HttpClient client(std::move(*url));
  auto answer = ai::http_request(client, "GET", {}, "", cap, deadline, progress);
  if (!answer) return std::unexpected(fmt::format("{}: {}", address, answer.error().display()));
  if (answer->status != 200) return std::unexpected(fmt::format("{}: {}", address, answer->status));
  return std::move(answer->body);
}

// The refusals that rest on a release's history, kept for the life of the process so that the
// next check says so without fetching again.
struct Refusal {
  BuildStamp installed, release;
  std::string text;
};
std::mutex refusals_mu;
std::deque<Refusal> refusals;  // guarded by refusals_mu

void remember_refusal(const BuildStamp& installed, const BuildStamp& release, std::string text) {
  const std::lock_guard lock(refusals_mu);
  if (refusals.size() == kRefusalsKept) refusals.pop_front();
  refusals.push_back({installed, release, std::move(text)});
}

std::optional<std::string> earlier_refusal(const BuildStamp& installed, const BuildStamp& release) {
  const std::lock_guard lock(refusals_mu);
  for (const Refusal& r : refusals)
    if (r.installed == installed && r.release == release) return r.text;
  return std::nullopt;
}

// What is known of the installed command: only a command whose receipt names it is ours.
struct InstalledCommand {
  std::optional<BuildStamp> stamp;
  bool developer = false;
  bool exists = false;
};

std::expected<InstalledCommand, std::string> installed_command_info(const core::InstallPaths& p) {
  const std::optional<core::InstallReceipt> receipt = core::read_install_receipt(p.data);
  if (!receipt || receipt->link != platform::utf8_lossy(p.command.string()))
    return std::unexpected("the command was not installed by vexmoor");
  InstalledCommand out;
  auto stamp = core::read_build_stamp_of_file(p.command);
  if (!stamp && stamp.error() != std::errc::no_such_file_or_directory)
    return std::unexpected(fmt::format("{}: {}", p.command.string(), stamp.error().message()));
  if (stamp) out.stamp = *stamp;
  out.developer = receipt->source == "developer" ||
                  (out.stamp && (out.stamp->x.has_value() || out.stamp->ch == "dev"));
  std::error_code ec;
  out.exists = fs::exists(fs::symlink_status(p.command, ec));
  return out;
}

// The version numbers of a against b, the build time left out.
bool version_below(const BuildStamp& a, const BuildStamp& b) {
  return core::version_numbers(a.v) < core::version_numbers(b.v);
}

struct NothingToDo {
  std::string note;
};
struct Offer {
  bool history = false;
};
struct Refused {
  std::string text;
};
using Decision = std::variant<NothingToDo, Offer, Refused>;

Decision decide_site_release(const BuildStamp& release, const std::optional<BuildStamp>& own,
                             const std::optional<InstalledCommand>& installed) {
  if (installed && installed->stamp) {
    const BuildStamp& i = *installed->stamp;
    bool update = false;
    Offer offer;
    if (installed->developer) {
      update = !version_below(release, i) && (release.c != i.c || i.x != std::optional(false));
      offer.history = true;
    } else {
      update = core::stamp_is_older(i, release);
    }
    if (update) {
      if (auto refused = earlier_refusal(i, release)) return Refused{*refused};
      return offer;
    }
    if (!own || !core::same_build(*own, i)) return NothingToDo{label(i) + "\t"};
    return NothingToDo{};
  }
  if (own && core::stamp_is_older(*own, release) && !core::same_build(*own, release)) return Offer{};
  return NothingToDo{};
}

// Whether the installed build's commit is in the release's COMMITS; the refusal otherwise.
std::optional<std::string> build_in_release_history(const std::optional<BuildStamp>& installed,
                                                    const std::string& release_address,
                                                    std::string_view sums,
                                                    const BuildStamp& release) {
  if (!installed) return std::nullopt;
  auto kept = [](std::string why) { return fmt::format("{}: your build is kept", why); };
  const std::optional<std::string> listed = sums_entry(sums, "COMMITS");
  if (!listed) return kept("the release lists no COMMITS");
  auto commits = site_get(release_address + "/COMMITS", kCommitsCap, kFileDeadline);
  if (!commits) return kept(commits.error());
  if (const std::string got = ai::sha256_hex(*commits); got != *listed)
    return kept(fmt::format("the SHA-256 of COMMITS is {}, SHA256SUMS says {}", got, *listed));
  const std::string wanted = installed->h.empty() ? installed->c : installed->h;
  const std::string text = platform::utf8_lossy(*commits);
  size_t matches = 0;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::string_view line = platform::trim_unicode_space_lenient(platform::take_line(rest));
    const size_t shorter = std::min(line.size(), wanted.size());
    if (shorter >= 7 && line.substr(0, shorter) == std::string_view(wanted).substr(0, shorter))
      ++matches;
  }
  if (matches == 1) return std::nullopt;
  std::string refusal = fmt::format("your build {} is not in {}'s history: it is kept",
                                    label(*installed), label(release));
  remember_refusal(*installed, release, refusal);
  return refusal;
}

// The download goes into a directory only this user can enter, into a file that did not exist.
std::expected<fs::path, std::string> write_download_file(const fs::path& dir,
                                                         std::string_view body) {
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0 || ::chmod(dir.c_str(), 0700) != 0)
    return std::unexpected(fmt::format("{}: {}", dir.string(), std::strerror(errno)));
  const fs::path file = dir / "vexmoor";
  const platform::UniqueFd fd(
      ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0755));
  auto fail = [&] { return std::unexpected(fmt::format("{}: {}", file.string(), std::strerror(errno))); };
  if (!fd || ::fchmod(fd.get(), 0755) != 0) return fail();
  while (!body.empty()) {
    const ssize_t n = ::write(fd.get(), body.data(), body.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail();
    body.remove_prefix(static_cast<size_t>(n));
  }
  if (::fsync(fd.get()) != 0) return fail();
  return file;
}

std::optional<BuildStamp> read_stamp_if_present(const fs::path& path) {
  auto stamp = core::read_build_stamp_of_file(path);
  return stamp ? *stamp : std::nullopt;
}

struct SiteInstall {
  const SiteCheckInput& input;
  const core::InstallPaths& paths;
  const BuildStamp& release;
  bool force = false;
};

std::optional<std::string> install_site_release(const SiteInstall& job) {
  const core::InstallPaths& paths = job.paths;
  const BuildStamp& r = job.release;
  const std::optional<BuildStamp> own = core::parse_build_stamp(job.input.own_stamp);
  if (!own) return "this build carries no stamp";
  auto info = installed_command_info(paths);
  if (!info) return info.error();
  const std::optional<BuildStamp>& i = info->stamp;
  const bool developer = info->developer;
  const std::string name = core::version_dir_name(r);

  if (core::current_version_name(paths) == name) return std::nullopt;
  if (i) {
    const bool refuse = developer ? version_below(r, *i) || (r.c == i->c && i->x == false)
                                  : !core::stamp_is_older(*i, r);
    if (refuse) return fmt::format("the command's build {} is as fresh", label(*i));
  }
  std::error_code ec;
  if (fs::is_directory(paths.data / "versions" / name, ec)) {
    if (!i || core::stamp_is_older(*i, r))
      return fmt::format("{} was installed here and gone back from: it stays so", label(r));
    return fmt::format("the command's build {} is as fresh", label(*i));
  }
  if (!i && developer && info->exists && !job.force) return "your build carries no stamp: it is kept";
  if (!job.force && i)
    if (auto refused = earlier_refusal(*i, r)) return *refused;

  core::UpdateProgress& progress = core::update_progress();
  progress.set(2);
  const std::string release_address = fmt::format("{}/{}", job.input.base, name);
  auto sums = site_get(release_address + "/SHA256SUMS", kSumsCap, kFileDeadline);
  if (!sums) return sums.error();
  auto sums_sig = site_get(release_address + "/SHA256SUMS.minisig", kSumsCap, kFileDeadline);
  if (!sums_sig) return sums_sig.error();
  auto comment = core::minisign_verify(core::minisign_public_key(), *sums, *sums_sig);
  if (!comment) return fmt::format("SHA256SUMS of {}: {}", name, comment.error());
  bool ours = false;
  for (std::string_view rest = *comment; !ours;) {
    const size_t tab = rest.find('\t');
    ours = rest.substr(0, tab) == "release:" + name;
    if (tab == std::string_view::npos) break;
    rest.remove_prefix(tab + 1);
  }
  if (!ours) return fmt::format("the signature of SHA256SUMS is not {}'s", name);
  if (!job.force && developer)
    if (auto refused = build_in_release_history(i, release_address, *sums, r)) return refused;
  const std::string file = release_asset_name(own->t);
  const std::optional<std::string> listed = sums_entry(*sums, file);
  if (!listed) return fmt::format("release {} has no build for {}", name, own->t);

  progress.set(3);
  auto body = site_get(release_address + "/" + file, kBuildCap, kFileDeadline,
                       [&progress](uint64_t received, std::optional<uint64_t> total) {
                         progress.received = received;
                         progress.expected = total.value_or(0);
                       });
  if (!body) return body.error();
  progress.set(4);
  if (const std::string got = ai::sha256_hex(*body); got != *listed)
    return fmt::format("the SHA-256 of {} is {}, SHA256SUMS says {}", file, got, *listed);

  progress.set(5);
  const fs::path download = paths.data / "update" / fmt::format(".download-{}", ::getpid());
  auto written = write_download_file(download, *body);
  body->clear();
  std::optional<std::string> result;
  if (!written) {
    result = written.error();
  } else {
    std::optional<std::string> previous;
    auto guard = [&](int stage, const fs::path& binary) -> std::optional<std::string> {
      if (stage == 0) {
        // The copy in the versions directory is what will run: its bytes must be the ones
        // whose digest was checked, whatever happened to the download meanwhile.
        const std::optional<std::string> copy = core::sha256_of_file(binary);
        if (copy != listed)
          return fmt::format("the SHA-256 of {} is {}, SHA256SUMS says {}", binary.string(),
                             copy.value_or("unreadable"), *listed);
      }
      if (stage == 0 || stage == 1) {
        if (read_stamp_if_present(paths.command) != i)
          return std::string("the command was installed anew meanwhile: nothing was installed");
        if (stage == 1) previous = core::current_version_name(paths);
      }
      if (stage == 3)
        for (const std::string& old : core::versions_to_prune(paths, previous)) {
          std::error_code e;
          fs::remove_all(paths.data / "versions" / old, e);
        }
      return std::nullopt;
    };
    auto note = [](const BuildStamp& before, const BuildStamp&) -> std::optional<std::string> {
      if (!before.x && before.ch != "dev") return std::nullopt;
      return fmt::format(
          "your build {} was kept beside this release: `vexmoor doctor versions` lists it, and "
          "its own `vexmoor self-install` makes it the command again\n",
          label(before));
    };
    auto installed = core::self_install(paths, *written, UINT64_MAX, {r.ch, "site"}, note, guard);
    if (!installed) result = installed.error();
  }
  fs::remove_all(download, ec);
  return result;
}

}  // namespace

std::string release_asset_name(std::string_view target) {
  if (target.find("windows") != std::string_view::npos)
    return fmt::format("vexmoor-{}.exe", target);
  return fmt::format("vexmoor-{}", target);
}

std::optional<std::string> sums_entry(std::string_view sums, std::string_view name) {
  while (!sums.empty()) {
    const std::string_view line = platform::take_line(sums);
    size_t cut = 0;
    while (cut < line.size() && !platform::contains_unicode_space_lenient(line.substr(cut, 1)) &&
           static_cast<unsigned char>(line[cut]) < 0x80)
      ++cut;
    if (cut == line.size()) continue;
    const std::string_view hash = line.substr(0, cut);
    std::string_view rest = platform::trim_unicode_space_lenient(line.substr(cut));
    if (rest.starts_with('*')) rest.remove_prefix(1);
    if (rest != name) continue;
    if (hash.size() != 64 || hash.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
      return std::nullopt;
    std::string lower(hash);
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return lower;
  }
  return std::nullopt;
}

SiteCheckInput site_check_input(const platform::EnvLookup& env, const fs::path& cwd, bool install,
                                bool force, std::string_view own_stamp) {
  SiteCheckInput in;
  in.install = install;
  in.force = force;
  in.own_stamp = own_stamp;
  in.base = core::update_site_address(env);
  if (auto site = env.lookup("VEXMOOR_SITE");
      site && !site->empty() && !ai::url_is_secure_or_local(in.base))
    in.refusal = fmt::format("VEXMOOR_SITE={}: the site goes over https only (or http to "
                             "localhost)",
                             *site);
  in.paths = core::install_paths_of(env, cwd);
  return in;
}

core::JobText check_site_update(const SiteCheckInput& input) {
  const PhaseReset reset;
  if (!input.refusal.empty()) return std::unexpected(input.refusal);
  core::update_progress().set(1);
  const std::string address = input.base + "/latest";
  auto latest = site_get(address, kFeedCap, kFeedDeadline);
  if (!latest) return std::unexpected(latest.error());
  const std::string text = platform::utf8_lossy(*latest);
  const std::optional<BuildStamp> release =
      core::parse_build_stamp(platform::trim_unicode_space_lenient(text));
  if (!release) return std::unexpected(fmt::format("{}: not a release's stamp", address));
  auto signature = site_get(address + ".minisig", kFeedCap, kFeedDeadline);
  if (!signature) return std::unexpected(signature.error());
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  if (auto fed = core::check_update_feed(*latest, *signature, core::version_dir_name(*release),
                                         now);
      !fed)
    return std::unexpected(fed.error());

  const std::optional<BuildStamp> own = core::parse_build_stamp(input.own_stamp);
  std::optional<InstalledCommand> installed;
  if (input.paths)
    if (auto info = installed_command_info(*input.paths)) installed = std::move(*info);
  const Decision decision = decide_site_release(*release, own, installed);
  if (const auto* nothing = std::get_if<NothingToDo>(&decision)) return nothing->note;
  const std::string name = label(*release);
  bool history = false;
  if (const auto* refused = std::get_if<Refused>(&decision)) {
    if (!input.force) return fmt::format("{}\tnot installed: {}", name, refused->text);
    history = true;
  } else {
    history = std::get<Offer>(decision).history;
  }
  const std::string_view offer = history ? kHistoryOffer : kSignedOffer;
  if (!input.paths || (!input.install && !input.force)) return fmt::format("{}\t{}", name, offer);
  const std::optional<std::string> failed =
      install_site_release({input, *input.paths, *release, input.force});
  if (!failed) return name + "\t";
  if (history) return fmt::format("{}\tnot installed: {}", name, *failed);
  return fmt::format("{}\t{} (not installed: {})", name, offer, *failed);
}

std::function<core::ServiceJob<core::JobText>(bool, bool)> site_update_job(
    const platform::EnvLookup& env, std::string own_stamp) {
  return [&env, own_stamp = std::move(own_stamp)](bool install, bool force) {
    SiteCheckInput input = site_check_input(env, fs::path(platform::current_dir_or_dot()),
                                            install, force, own_stamp);
    return core::ServiceJob<core::JobText>(
        [input = std::move(input)]() -> core::JobText { return check_site_update(input); });
  };
}

}  // namespace vx::cli
