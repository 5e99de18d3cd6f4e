// The gathering runs one git at a time on the command's thread; every git
// failure reads as "not so", so a half-readable repository offers less, never
// more.
#include "cli/cleanup/candidates.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <limits>

#include "cli/std_writes.h"
#include "core/child_env.h"
#include "core/permit/git_guard.h"
#include "platform/process.h"
#include "platform/program_path.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"

namespace vx::cli::cleanup {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::seconds kGitBoundWithoutTerminal{30};

// Set from the SIGINT handler: a lock-free atomic store, safe there; the watcher of each
// git polls it.
platform::CancelFlag& interrupt_flag() {
  static platform::CancelFlag flag;
  return flag;
}

extern "C" void on_cleanup_interrupt(int) {
  interrupt_flag().set();
}

// Lines end at line feeds; a carriage return before one belongs to the end.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::optional<std::string> strip_prefix(const std::optional<std::string>& text,
                                        std::string_view prefix) {
  if (!text || !text->starts_with(prefix)) return std::nullopt;
  return text->substr(prefix.size());
}

bool answers(const std::string& dir, const std::vector<std::string>& args) {
  return git_in_dir(dir, args).has_value();
}

// Component by component, so that a trailing or doubled separator does not matter.
bool same_path(const fs::path& a, const fs::path& b) {
  return a.lexically_normal().native() == b.lexically_normal().native() ||
         fs::path(a.lexically_normal().native() + "/").lexically_normal() ==
             fs::path(b.lexically_normal().native() + "/").lexically_normal();
}

bool lies_within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.lexically_normal();
  auto o = outer.lexically_normal();
  auto ii = i.begin();
  for (auto oi = o.begin(); oi != o.end(); ++oi, ++ii) {
    if (oi->empty()) continue;  // the trailing separator's empty component
    if (ii == i.end() || *ii != *oi) return false;
  }
  return true;
}

std::string shown_name(const fs::path& entry, const fs::path& primary) {
  auto rel = entry.lexically_normal().lexically_relative(primary.lexically_normal());
  const bool under = !rel.empty() && *rel.begin() != "..";
  return platform::utf8_lossy(under ? rel.native() : entry.native());
}

bool path_exists(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

std::string_view cleanup_label(CleanupKind kind) {
  switch (kind) {
    case CleanupKind::Branch:
      return "branch";
    case CleanupKind::Worktree:
      return "worktree";
    case CleanupKind::OrphanedDirectory:
      return "orphaned directory";
    case CleanupKind::BuildCache:
      return "build cache";
    case CleanupKind::RemoteBranch:
      return "remote-tracking branch";
  }
  return "entry";
}

namespace {
std::atomic<bool> git_ran_out{false};
}  // namespace

bool cleanup_git_ran_out() {
  return git_ran_out.load();
}

std::optional<std::string> git_in_dir(const std::string& dir,
                                      const std::vector<std::string>& args) {
  platform::SpawnSpec spec;
  spec.env = platform::Environment::of_process();
  core::scrub_provider_env(spec.env);
  core::permit::neutralise_git_environment(spec.env);
  auto git = platform::find_in_path("git", spec.env.get("PATH"));
  if (!git) return std::nullopt;
  spec.program = std::move(*git);
  spec.args = {"-C", dir};
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  spec.in = platform::Stdio::Null;
  spec.err = platform::Stdio::Null;
  spec.new_session = false;
  platform::RunOptions options;
  options.output_limit = std::numeric_limits<std::size_t>::max();
  // On a terminal Ctrl+C reaches git in the foreground group; without one nothing
  // would end a git that waits for ever (a named pipe as .gitignore), so each has
  // a bound, and one that overran reads as any failure does: kept, never removed.
  if (::isatty(STDIN_FILENO) == 0) options.timeout = kGitBoundWithoutTerminal;
  if (interrupt_flag().is_set()) return std::nullopt;
  options.cancel = interrupt_flag();
  auto ran = platform::run_process(spec, options);
  if (ran && ran->timed_out) {
    git_ran_out.store(true);
    std::string command = "git";
    for (const auto& a : args) command += " " + a;
    write_stderr(fmt::format("cleanup: `{}` in {} did not finish within {} s and was ended\n",
                             command, dir, kGitBoundWithoutTerminal.count()));
  }
  if (!ran || !ran->exited() || ran->code() != 0) return std::nullopt;
  if (!platform::utf8_is_valid(ran->out)) return std::nullopt;
  std::string out = std::move(ran->out);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

CleanupInterruptScope::CleanupInterruptScope() {
  (void)interrupt_flag();
  interrupt_flag().clear();
  struct sigaction sa {};
  sa.sa_handler = on_cleanup_interrupt;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, &previous_);
}

CleanupInterruptScope::~CleanupInterruptScope() {
  ::sigaction(SIGINT, &previous_, nullptr);
}

bool CleanupInterruptScope::interrupted() {
  return interrupt_flag().is_set();
}

std::expected<CleanupRepo, std::string> find_cleanup_repo(const std::string& cwd,
                                                          std::uint64_t days) {
  auto top = git_in_dir(cwd, {"rev-parse", "--show-toplevel"});
  if (!top || top->empty())
    return std::unexpected(fmt::format("{} is not inside a git repository", cwd));
  auto common = git_in_dir(*top, {"rev-parse", "--git-common-dir"});
  if (!common || common->empty())
    return std::unexpected(std::string("the repository's git directory is not found"));
  fs::path common_dir = common->starts_with('/') ? fs::path(*common) : fs::path(*top) / *common;

  CleanupRepo repo;
  repo.top = *top;
  repo.days = days;
  auto origin_head = git_in_dir(repo.top, {"symbolic-ref", "--quiet", "refs/remotes/origin/HEAD"});
  const bool has_main = answers(repo.top, {"rev-parse", "--verify", "--quiet", "refs/heads/main"});
  const bool has_master =
      answers(repo.top, {"rev-parse", "--verify", "--quiet", "refs/heads/master"});
  if (auto b = strip_prefix(origin_head, "refs/remotes/origin/"); b && !b->empty())
    repo.base = *b;
  else if (has_main)
    repo.base = "main";
  else if (has_master)
    repo.base = "master";
  if (repo.base) {
    for (auto form : {"refs/heads/{}", "refs/remotes/origin/{}"}) {
      std::string ref = fmt::format(fmt::runtime(form), *repo.base);
      if (answers(repo.top, {"rev-parse", "--verify", "--quiet", ref})) {
        repo.base_ref = ref;
        break;
      }
    }
  }
  repo.build_dir = common_dir / ".." / "target";
  repo.current =
      strip_prefix(git_in_dir(repo.top, {"symbolic-ref", "--quiet", "HEAD"}), "refs/heads/");
  return repo;
}

std::vector<CleanupWorktree> list_cleanup_worktrees(const std::string& dir) {
  std::vector<CleanupWorktree> out;
  auto listing = git_in_dir(dir, {"worktree", "list", "--porcelain"});
  if (!listing) return out;
  bool open = false;
  for (std::string_view line : lines_of(*listing)) {
    auto sp = line.find(' ');
    std::string_view key = line.substr(0, sp);
    std::string_view value = sp == std::string_view::npos ? "" : line.substr(sp + 1);
    if (key == "worktree") {
      out.push_back({});
      out.back().path = std::string(value);
      open = true;
      continue;
    }
    if (!open) continue;
    auto& w = out.back();
    if (key == "HEAD") {
      w.head = std::string(value);
    } else if (key == "branch") {
      if (value.size() > 11 && value.starts_with("refs/heads/")) value.remove_prefix(11);
      w.branch = std::string(value);
    } else if (key == "detached") {
      w.detached = true;
    } else if (key == "prunable") {
      w.prunable = true;
    }
  }
  return out;
}

std::vector<CleanupCandidate> gather_cleanup_candidates(const CleanupRepo& repo) {
  return gather_cleanup_candidates(repo, std::chrono::system_clock::now());
}

std::vector<CleanupCandidate> gather_cleanup_candidates(const CleanupRepo& repo,
                                                        std::chrono::system_clock::time_point now) {
  std::vector<CleanupCandidate> out;
  // 1. Merged branches, not yet candidates.
  std::vector<std::string> merged;
  if (repo.base) {
    const std::string refs =
        git_in_dir(repo.top, {"for-each-ref", "--format=%(refname:short)", "refs/heads"})
            .value_or("");
    for (std::string_view name : lines_of(refs)) {
      if (name.empty() || name == *repo.base || (repo.current && name == *repo.current) ||
          !repo.base_ref)
        continue;
      if (answers(repo.top, {"merge-base", "--is-ancestor", fmt::format("refs/heads/{}", name),
                             *repo.base_ref}))
        merged.emplace_back(name);
    }
  }

  // 2. Stale worktrees: clean, and on a merged branch or a merged detached HEAD.
  const fs::path canonical_top = canonical_or_same(repo.top);
  auto worktrees = list_cleanup_worktrees(repo.top);
  std::vector<std::string> worktree_paths;
  for (std::size_t i = 0; i < worktrees.size(); ++i) {
    auto& w = worktrees[i];
    w.at_top = same_path(canonical_or_same(w.path), canonical_top);
    if (!w.prunable) {
      auto status = git_in_dir(w.path, {"status", "--porcelain"});
      w.dirty = !status || !status->empty();
    }
    if (i == 0 || w.prunable || w.at_top || w.dirty) continue;
    bool stale = false;
    if (w.branch) {
      stale = std::find(merged.begin(), merged.end(), *w.branch) != merged.end();
    } else if (w.detached && !w.head.empty() && repo.base_ref) {
      stale = answers(repo.top, {"merge-base", "--is-ancestor", w.head, *repo.base_ref});
    }
    if (!stale) continue;
    out.push_back({w.path, tree_size(w.path), CleanupKind::Worktree});
    worktree_paths.push_back(w.path);
  }

  // 3. Merged branches that no worktree outside the candidates holds.
  auto again = list_cleanup_worktrees(repo.top);
  for (const auto& name : merged) {
    const bool busy = std::any_of(again.begin(), again.end(), [&](const CleanupWorktree& w) {
      if (!w.branch || *w.branch != name) return false;
      return std::none_of(worktree_paths.begin(), worktree_paths.end(),
                          [&](const std::string& p) { return same_path(p, w.path); });
    });
    if (!busy) out.push_back({name, 0, CleanupKind::Branch});
  }

  // 4. Orphaned directories: worktree leftovers in the build directory.
  std::vector<fs::path> live;
  for (const auto& w : list_cleanup_worktrees(repo.top))
    if (!w.prunable && path_exists(w.path)) live.push_back(canonical_or_same(w.path));
  std::vector<fs::path> orphans;
  for (const auto& entry : sorted_children(repo.build_dir))
    if (platform::utf8_lossy(entry.filename().native()).starts_with("wt-"))
      orphans.push_back(entry);
  for (auto& entry : sorted_children(repo.build_dir / "compact")) orphans.push_back(entry);
  std::erase_if(orphans, [&](const fs::path& entry) {
    const fs::path canonical = canonical_or_same(entry);
    return lies_within(canonical_top, canonical) ||
           std::any_of(live.begin(), live.end(),
                       [&](const fs::path& l) { return same_path(l, canonical); });
  });

  // 5. Build caches older than the limit.
  const std::uint64_t threshold = repo.days > std::numeric_limits<std::uint64_t>::max() / 86400
                                      ? std::numeric_limits<std::uint64_t>::max()
                                      : repo.days * 86400;
  std::vector<fs::path> caches;
  std::vector<fs::path> pool;
  if (struct stat st{}; ::lstat((repo.build_dir / "quick").c_str(), &st) == 0)
    pool.push_back(repo.build_dir / "quick");
  for (auto kind : {"debug", "release"})
    for (auto& entry : sorted_children(repo.build_dir / kind / "incremental"))
      pool.push_back(entry);
  for (auto& entry : pool) {
    auto when = newest_mtime(entry);
    if (!when || *when > now) continue;
    auto age = std::chrono::duration_cast<std::chrono::seconds>(now - *when).count();
    if (static_cast<std::uint64_t>(age) >= threshold) caches.push_back(entry);
  }

  const fs::path primary = repo.primary();
  for (auto& e : orphans)
    out.push_back({shown_name(e, primary), tree_size(e), CleanupKind::OrphanedDirectory});
  for (auto& e : caches)
    out.push_back({shown_name(e, primary), tree_size(e), CleanupKind::BuildCache});

  // 6. Remote-tracking branches whose branch origin no longer has.
  if (answers(repo.top, {"remote", "get-url", "origin"})) {
    if (auto pruned = git_in_dir(repo.top, {"remote", "prune", "--dry-run", "origin"}))
      for (auto& name : parse_prune_output(*pruned))
        out.push_back({name, 0, CleanupKind::RemoteBranch});
  }
  return out;
}

std::uint64_t tree_size(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  if (!S_ISDIR(st.st_mode)) return static_cast<std::uint64_t>(st.st_size);
  std::uint64_t total = 0;
  for (auto& child : sorted_children(path)) total += tree_size(child);
  return total;
}

std::optional<std::chrono::system_clock::time_point> newest_mtime(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  auto newest = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  if (S_ISDIR(st.st_mode))
    for (auto& child : sorted_children(path))
      if (auto t = newest_mtime(child); t && *t > newest) newest = *t;
  return newest;
}

std::vector<fs::path> sorted_children(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

fs::path canonical_or_same(const fs::path& path) {
  std::error_code ec;
  auto canonical = fs::canonical(path, ec);
  return ec ? path : canonical;
}

std::vector<std::string> parse_prune_output(std::string_view text) {
  std::vector<std::string> names;
  for (std::string_view line : lines_of(text)) {
    line = platform::trim_unicode_space_start(line);
    for (std::string_view mark : {"* [pruned] ", "* [would prune] "}) {
      if (!line.starts_with(mark)) continue;
      auto name = platform::trim_unicode_space(line.substr(mark.size()));
      if (!name.empty()) names.emplace_back(name);
      break;
    }
  }
  return names;
}

std::string cleanup_size_text(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  static constexpr std::string_view kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB"};
  double v = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  while (v >= 1024.0 && unit + 1 < std::size(kUnits)) {
    v /= 1024.0;
    ++unit;
  }
  return fmt::format("{:.1f} {}", v, kUnits[unit]);
}

}  // namespace vx::cli::cleanup
