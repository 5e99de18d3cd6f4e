// Removal runs in phases (worktrees, the prune, branches, directories,
// remote-tracking branches) so that a branch goes only after the worktree
// that held it; a failure of one entry never stops the others.
#include "cli/cleanup/command.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "cli/cleanup/candidates.h"
#include "cli/std_writes.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"
#include "tui/prompts/checklist.h"

namespace vx::cli::cleanup {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUsage =
    "usage: vexmoor cleanup [--days N]\n"
    "merged branches, stale worktrees, orphaned target/ directories and build\n"
    "caches older than N days (14 by default; 0 — all of them): chosen from a\n"
    "  list on a terminal, all removed without one";

std::expected<std::uint64_t, std::string> parse_days(std::string_view given) {
  auto fail = [&] {
    return std::unexpected(
        fmt::format("--days expects a whole number, and what came was \"{}\"", given));
  };
  std::string_view v = platform::trim_unicode_space_lenient(given);
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty()) return fail();
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return fail();
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - d) / 10) return fail();
    n = n * 10 + d;
  }
  return n;
}

std::string system_error(int err) {
  return fmt::format("{} (os error {})", std::strerror(err), err);
}

std::string row_text(const CleanupCandidate& c) {
  std::string row = fmt::format("{:<{}} {}", cleanup_label(c.kind), kCleanupLabelWidth, c.name);
  if (c.size != 0) row += fmt::format(" ({})", cleanup_size_text(c.size));
  return row;
}

std::vector<std::string> checked_out_branches(const std::string& top) {
  std::vector<std::string> out;
  for (auto& w : list_cleanup_worktrees(top))
    if (w.branch) out.push_back(*w.branch);
  return out;
}

bool holds(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

void remove_path(CleanupRepo& repo, const CleanupCandidate& c) {
  fs::path path = fs::path(c.name).is_absolute() ? fs::path(c.name) : repo.primary() / c.name;
  std::error_code ec;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    // remove_all unlinks links inside rather than following them.
    fs::remove_all(path, ec);
  } else if (::unlink(path.c_str()) != 0) {
    ec = std::error_code(errno, std::generic_category());
  }
  if (ec)
    repo.problems.push_back(
        fmt::format("could not remove {}: {}", c.name, system_error(ec.value())));
  else
    repo.removed.push_back(c);
}

void remove_chosen(CleanupRepo& repo, const std::vector<CleanupCandidate>& all,
                   const std::vector<CleanupCandidate>& chosen) {
  auto of_kind = [&](CleanupKind kind) {
    std::vector<CleanupCandidate> out;
    for (auto& c : chosen)
      if (c.kind == kind) out.push_back(c);
    return out;
  };
  for (auto& c : of_kind(CleanupKind::Worktree)) {
    if (git_in_dir(repo.top, {"worktree", "remove", "--", c.name}))
      repo.removed.push_back(c);
    else
      repo.problems.push_back(fmt::format("could not remove worktree {}", c.name));
  }
  (void)git_in_dir(repo.top, {"worktree", "prune"});

  const auto busy = checked_out_branches(repo.top);
  for (auto& c : of_kind(CleanupKind::Branch)) {
    if (holds(busy, c.name))
      repo.problems.push_back(fmt::format("branch {} kept: a worktree has it checked out", c.name));
    else if (git_in_dir(repo.top, {"branch", "-d", "--", c.name}))
      repo.removed.push_back(c);
    else
      repo.problems.push_back(fmt::format("could not delete branch {}", c.name));
  }

  for (auto kind : {CleanupKind::OrphanedDirectory, CleanupKind::BuildCache})
    for (auto& c : of_kind(kind)) remove_path(repo, c);

  auto remotes = of_kind(CleanupKind::RemoteBranch);
  if (remotes.empty()) return;
  const auto offered = std::count_if(all.begin(), all.end(), [](const CleanupCandidate& c) {
    return c.kind == CleanupKind::RemoteBranch;
  });
  if (static_cast<std::size_t>(offered) == remotes.size()) {
    auto pruned = git_in_dir(repo.top, {"remote", "prune", "origin"});
    if (!pruned) {
      repo.problems.push_back("git remote prune origin failed");
      return;
    }
    for (auto& name : parse_prune_output(*pruned))
      repo.removed.push_back({name, 0, CleanupKind::RemoteBranch});
    return;
  }
  for (auto& c : remotes) {
    if (git_in_dir(repo.top, {"branch", "-r", "-d", "--", c.name}))
      repo.removed.push_back(c);
    else
      repo.problems.push_back(fmt::format("could not drop {}", c.name));
  }
}

std::string report(const CleanupRepo& repo) {
  std::string out;
  if (repo.removed.empty()) {
    out = "nothing to clean\n";
  } else {
    std::uint64_t freed = 0;
    for (auto& c : repo.removed) {
      out += fmt::format("removed {} {}", cleanup_label(c.kind), c.name);
      if (c.size != 0) out += fmt::format(" ({})", cleanup_size_text(c.size));
      out += '\n';
      freed += c.size;
    }
    out += fmt::format("{} removed, {} freed\n", repo.removed.size(), cleanup_size_text(freed));
  }
  return out;
}

}  // namespace

std::expected<std::uint64_t, std::string> parse_cleanup_words(
    const std::vector<std::string>& words) {
  std::uint64_t days = 14;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    std::string_view value;
    if (w == "--days") {
      if (i + 1 == words.size()) return std::unexpected(std::string("--days needs a number"));
      value = words[++i];
    } else if (w.starts_with("--days=")) {
      value = std::string_view(w).substr(7);
    } else {
      return std::unexpected(fmt::format("unknown argument `{}`", w));
    }
    auto n = parse_days(value);
    if (!n) return std::unexpected(n.error());
    days = *n;
  }
  return days;
}

int cleanup_command(const std::vector<std::string>& words, const std::string& cwd) {
  auto days = parse_cleanup_words(words);
  if (!days) {
    write_stdout(fmt::format("{}\n{}\n", days.error(), kUsage));
    return 2;
  }
  std::expected<CleanupRepo, std::string> repo;
  std::vector<CleanupCandidate> candidates;
  {
    const CleanupInterruptScope scope;
    repo = find_cleanup_repo(cwd, *days);
    if (repo) candidates = gather_cleanup_candidates(*repo);
    // What was gathered after a Ctrl+C is partial: nothing is offered from it.
    if (CleanupInterruptScope::interrupted()) {
      write_stdout("cleanup: interrupted, nothing removed\n");
      return 130;
    }
  }
  if (!repo) {
    write_stdout(fmt::format("cleanup: {}\n", repo.error()));
    return 3;
  }
  if (candidates.empty()) {
    // A git that was ended told nothing: that is no clean checkout.
    if (cleanup_git_ran_out()) {
      write_stdout(
          "cleanup: nothing offered: a git did not finish (named above), so what it "
          "would have told is not known\n");
      return 1;
    }
    write_stdout("nothing to clean\n");
    return 0;
  }
  std::vector<std::string> rows;
  for (auto& c : candidates) rows.push_back(row_text(c));
  auto run = tui::run_checklist("cleanup: what to remove", std::move(rows),
                                "↑↓ move  Space toggle  a all  Enter remove  Esc cancel");
  // Without a terminal every entry counts as chosen, as the usage says. What git holds stays
  // safe all the same: a worktree with changes is refused and an unmerged branch is kept.
  if (!run.chosen) {
    write_stdout("cleanup: cancelled, nothing removed\n");
    return 0;
  }
  std::vector<CleanupCandidate> chosen;
  for (auto i : *run.chosen) chosen.push_back(candidates[i]);
  {
    const CleanupInterruptScope scope;
    remove_chosen(*repo, candidates, chosen);
    if (CleanupInterruptScope::interrupted())
      repo->problems.push_back("interrupted: what is not listed as removed is still there");
  }
  std::string out = report(*repo);
  for (auto& p : repo->problems) out += fmt::format("cleanup: {}\n", p);
  write_stdout(out);
  return repo->problems.empty() && !cleanup_git_ran_out() ? 0 : 1;
}

}  // namespace vx::cli::cleanup
