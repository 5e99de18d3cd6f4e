// Worktree listing and reservation through git.
#include "core/git/worktree.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utf8proc.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "core/attach.h"
#include "core/git/text.h"
#include "core/lang/lang.h"
#include "platform/files.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"

namespace vx::core::git {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kSlugBytes = 32;
// The most info/exclude is read for before a line is added to it.
constexpr std::size_t kExcludeFileBytes = std::size_t{16} << 20;
constexpr auto kFetchTimeout = std::chrono::seconds(15);

// The line of a run's text that says why it failed: git writes progress
// ("Preparing worktree …") before its "fatal:" line, so that line comes
// first when there is one; else the first line that is not blank, trimmed.
std::string first_line(std::string_view text) {
  for (std::string_view rest = text; !rest.empty();) {
    const std::size_t nl = rest.find('\n');
    const std::string_view line = platform::trim_unicode_space_lenient(rest.substr(0, nl));
    if (line.starts_with("fatal: ") || line.starts_with("error: ")) return std::string(line);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    const std::string_view line = platform::trim_unicode_space_lenient(text.substr(0, nl));
    if (!line.empty()) return std::string(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return {};
}

std::string trimmed_out(const GitOutput& o) {
  const std::string text = platform::utf8_lossy(o.out);
  return std::string(platform::trim_unicode_space(text));
}

bool same_components(const std::string& a, const std::string& b) {
  const fs::path pa = fs::path(a).lexically_normal(), pb = fs::path(b).lexically_normal();
  auto ia = pa.begin(), ib = pb.begin();
  for (;;) {
    // A trailing separator leaves an empty last component: it does not count.
    while (ia != pa.end() && ia->empty()) ++ia;
    while (ib != pb.end() && ib->empty()) ++ib;
    if (ia == pa.end() || ib == pb.end()) return ia == pa.end() && ib == pb.end();
    if (*ia != *ib) return false;
    ++ia;
    ++ib;
  }
}

std::atomic<std::uint64_t> name_counter{0};

std::string generated_name(std::string_view source) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  const std::string seed =
      fmt::format("{}-{}-{}", ns < 0 ? 0 : ns, ::getpid(), name_counter.fetch_add(1));
  return fmt::format("wt-{}-{:016x}", worktree_slug(source, 3), fnv1a(seed));
}

std::expected<void, std::string> ignore_target(const GitRun& run, const std::string& primary) {
  GitOutput o = run(primary, "git", {"rev-parse", "--git-path", "info/exclude"});
  if (!o.ok)
    return std::unexpected(
        fmt::format("git rev-parse --git-path info/exclude: {}", first_line(o.text)));
  const std::string rel = trimmed_out(o);
  if (rel.empty()) return std::unexpected("git rev-parse --git-path info/exclude: no path");
  const fs::path file = fs::path(rel).is_absolute() ? fs::path(rel) : fs::path(primary) / rel;
  std::string text;
  if (auto read = platform::read_file_text(file, kExcludeFileBytes); read) {
    text = std::move(*read);
  } else if (read.error().sys_errno != ENOENT) {
    return std::unexpected(fmt::format("read `{}`: {}", file.string(), read.error().message));
  }
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    if (platform::trim_unicode_space_lenient(rest.substr(0, nl)) == "/target/") return {};
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  auto fail = [&](std::string_view why) {
    return std::unexpected(fmt::format("ignore target in `{}`: {}", file.string(), why));
  };
  if (!file.has_parent_path()) return std::unexpected("git exclude file has no parent");
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return fail(ec.message());
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return fail(std::strerror(errno));
  std::string add = (!text.empty() && text.back() != '\n') ? "\n/target/\n" : "/target/\n";
  const ssize_t n = ::write(fd, add.data(), add.size());
  const int werr = errno;
  ::close(fd);
  if (n != static_cast<ssize_t>(add.size()))
    return fail(n < 0 ? std::strerror(werr) : "short write");
  return {};
}

}  // namespace

std::expected<WorktreeList, std::string> list_worktrees(const GitRun& run, const std::string& dir) {
  GitOutput o = run(dir, "git", {"worktree", "list", "--porcelain", "-z"});
  if (!o.ok) return std::unexpected(fmt::format("git worktree list: {}", first_line(o.text)));
  if (!platform::utf8_is_valid(o.out)) return std::unexpected("worktree paths must be valid UTF-8");
  WorktreeList list;
  WorktreeRecord pending;
  auto finish = [&] {
    if (pending.path.empty()) return;
    if (!list.primary) list.primary = pending.path;
    list.records.push_back(std::move(pending));
    pending = {};
  };
  std::string_view rest = o.out;
  for (;;) {
    const std::size_t nul = rest.find('\0');
    const std::string_view piece = rest.substr(0, nul);
    if (piece.size() > 8 && piece.starts_with("worktree ")) {
      finish();
      pending.path = std::string(piece.substr(9));
    } else if (piece.size() >= 7 && piece.starts_with("branch ")) {
      std::string_view b = platform::trim_unicode_space(piece.substr(7));
      pending.branch =
          b.starts_with("refs/heads/") && b.size() > 11 ? std::string(b.substr(11)) : "";
    } else if (platform::trim_unicode_space(piece).empty()) {
      finish();
    }
    if (nul == std::string_view::npos) break;
    rest.remove_prefix(nul + 1);
  }
  finish();
  return list;
}

WorktreeBase choose_worktree_base(const GitRun& run, const GitFetch& fetch,
                                  const std::string& dir) {
  const WorktreeBase head{"HEAD", std::nullopt, true};
  if (!run(dir, "git", {"remote", "get-url", "origin"}).ok) return head;
  if (!fetch(dir, kFetchTimeout).ok) return head;
  GitOutput def = run(dir, "git", {"symbolic-ref", "--quiet", "refs/remotes/origin/HEAD"});
  if (def.ok) {
    const std::string ref = trimmed_out(def);
    if (ref.size() > 13 && ref.starts_with("refs/remotes/")) {
      std::string b = ref.substr(13);
      return {b, b, false};
    }
  }
  for (std::string_view cand : {"main", "master"}) {
    if (run(dir, "git",
            {"rev-parse", "--verify", "--quiet", fmt::format("refs/remotes/origin/{}", cand)})
            .ok) {
      std::string b = fmt::format("origin/{}", cand);
      return {b, b, false};
    }
  }
  return head;
}

std::string worktree_slug(std::string_view text, std::optional<std::size_t> words) {
  text = platform::trim_unicode_space_lenient(text);
  std::string out;
  bool separator = false;
  std::size_t spaces = 0;
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = platform::decode_utf8_lenient(text, i);
    const auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
    const bool alnum = (cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_LO) ||
                       (cat >= UTF8PROC_CATEGORY_ND && cat <= UTF8PROC_CATEGORY_NO);
    if (alnum) {
      if (separator) {
        if (out.size() >= kSlugBytes) break;
        out += '-';
      }
      separator = false;
      std::string lower;
      platform::append_utf8(
          lower, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
      if (out.size() + lower.size() > kSlugBytes) break;
      out += lower;
      continue;
    }
    if (!out.empty()) separator = true;
    if (platform::is_unicode_space(c) && words && ++spaces == *words) break;
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  while (!out.empty() && out.front() == '-') out.erase(0, 1);
  return out.empty() ? "wt" : out;
}

std::expected<OpenedWorktree, std::string> reserve_worktree(
    const GitRun& run, const GitFetch& fetch, const std::string& dir,
    const std::optional<std::string>& hint) {
  auto listed = list_worktrees(run, dir);
  if (!listed) return std::unexpected(std::move(listed.error()));
  std::optional<std::string> current;
  for (const auto& r : listed->records) {
    if (same_components(r.path, dir)) {
      if (!r.branch.empty()) current = r.branch;
      break;
    }
  }
  std::optional<std::string> hint_slug, explicit_name;
  if (hint) {
    std::string s = worktree_slug(*hint);
    if (s != "wt") {
      if (!run(dir, "git",
               {"show-ref", "--verify", "--quiet", fmt::format("refs/heads/pr/wt-{}", s)})
               .ok)
        explicit_name = s;
      hint_slug = std::move(s);
    }
  }
  if (!listed->primary) return std::unexpected("git worktree list: no checkout");
  const std::string primary = *listed->primary;
  if (auto ignored = ignore_target(run, primary); !ignored) return std::unexpected(ignored.error());
  const fs::path target = fs::path(primary) / "target";
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return std::unexpected(fmt::format("create `{}`: {}", target.string(), ec.message()));
  const WorktreeBase base = choose_worktree_base(run, fetch, dir);
  const std::string source = hint_slug ? *hint_slug : current ? *current : "session";
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::string name =
        attempt == 0 && explicit_name ? "wt-" + *explicit_name : generated_name(source);
    const std::string branch = "pr/" + name;
    const std::string path = (target / name).string();
    bool taken = false;
    for (const auto& r : listed->records)
      if (same_components(r.path, path) || r.branch == branch) taken = true;
    if (taken) continue;
    if (::mkdir(path.c_str(), 0777) != 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(fmt::format("reserve `{}`: {}", path, std::strerror(errno)));
    }
    std::vector<std::string> args{
        "worktree", "add", "-b",     branch, base.tracking ? "--track" : "--no-track",
        "--",       path,  base.base};
    GitOutput added = run(dir, "git", args);
    if (!added.ok) {
      std::string joined;
      for (const auto& a : args) joined += (joined.empty() ? "" : " ") + a;
      return std::unexpected(fmt::format("git {}: {}; reserved directory left in place", joined,
                                         first_line(added.text)));
    }
    return OpenedWorktree{path, branch, false, base.from_head};
  }
  return std::unexpected(
      "could not reserve a fresh worktree after 8 name collisions; existing paths and branches "
      "were left alone");
}

std::pair<std::string, std::string> task_worktree_names(std::string_view task) {
  std::string normal;
  bool space = false;
  for (std::size_t i = 0; i < task.size();) {
    const char32_t c = platform::decode_utf8_lenient(task, i);
    if (platform::is_unicode_space(c)) {
      space = !normal.empty();
      continue;
    }
    if (space) normal += ' ';
    space = false;
    platform::append_utf8(
        normal, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
  }
  const std::string stem =
      fmt::format("{}-{:06x}", worktree_slug(normal, 3), (fnv1a(normal) >> 16) & 0xFFFFFF);
  return {"wt-" + stem, "pr/" + stem};
}

std::expected<std::string, std::string> free_branch_name(const GitRun& run, const std::string& dir,
                                                         const std::string& name) {
  constexpr int kLastSuffix = 99;
  for (int n = 1; n <= kLastSuffix; ++n) {
    std::string candidate = n == 1 ? name : fmt::format("{}-{}", name, n);
    // A literal pattern of for-each-ref also matches the names under it
    // ("pr/x/y" for "pr/x"), which would stop the branch being made all the same.
    const GitOutput held = run(dir, "git",
                               {"for-each-ref", "--count=1", "--format=%(refname)",
                                "refs/heads/" + candidate, "refs/remotes/origin/" + candidate});
    if (!held.ok) return std::unexpected("git for-each-ref: " + first_line(held.text));
    if (platform::trim_unicode_space(held.out).empty()) return candidate;
  }
  return std::unexpected(
      fmt::format("the branch names {0} to {0}-{1} are all taken", name, kLastSuffix));
}

std::expected<OpenedWorktree, std::string> open_task_worktree(const GitRun& run,
                                                              const GitFetch& fetch,
                                                              const std::string& top,
                                                              std::string_view task) {
  const auto [name, branch] = task_worktree_names(task);
  auto listed = list_worktrees(run, top);
  if (!listed) return std::unexpected(std::move(listed.error()));
  if (!listed->primary) return std::unexpected("git worktree list: no checkout");
  const std::string primary = *listed->primary;
  const std::string path = (fs::path(primary) / "target" / name).string();
  for (const auto& r : listed->records) {
    if (!same_components(r.path, path)) continue;
    if (r.branch == branch) return OpenedWorktree{r.path, branch, true, false};
    return std::unexpected(fmt::format("`{}` is there on `{}`, not on `{}`; it is left as it is",
                                       path, r.branch, branch));
  }
  std::error_code ec;
  if (fs::exists(fs::symlink_status(path, ec)))
    return std::unexpected(fmt::format(
        "`{}` is there and is no worktree of this repository; nothing was touched", path));
  for (const auto& r : listed->records)
    if (r.branch == branch)
      return std::unexpected(fmt::format(
          "`{}` is checked out in `{}`; that checkout is left as it is", branch, r.path));
  // The worktrees under target/ must never show as untracked: a later
  // commit of every change would add them as gitlinks.
  if (auto ignored = ignore_target(run, primary); !ignored) return std::unexpected(ignored.error());
  std::vector<std::string> args;
  bool from_head = false;
  if (run(primary, "git", {"rev-parse", "--verify", "--quiet", "refs/heads/" + branch}).ok) {
    args = {"worktree", "add", "--", path, branch};
  } else {
    const WorktreeBase base = choose_worktree_base(run, fetch, top);
    from_head = base.from_head;
    args = {"worktree", "add", "-b",     branch, base.tracking ? "--track" : "--no-track",
            "--",       path,  base.base};
  }
  const GitOutput added = run(top, "git", args);
  if (!added.ok) {
    std::string joined;
    for (const auto& a : args) joined += (joined.empty() ? "" : " ") + a;
    return std::unexpected(fmt::format("git {}: {}", joined, first_line(added.text)));
  }
  return OpenedWorktree{path, branch, false, from_head};
}

namespace {

std::string in_language(std::string_view english, std::string_view russian) {
  return std::string(interface_is_russian() ? russian : english);
}

bool blank(std::string_view text) {
  return text.find_first_not_of(" \t\n\r\f") == std::string_view::npos;
}

std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) out += (out.empty() ? "" : " ") + a;
  return out;
}

// The worktree is the session's directory: as given, or once both are made
// canonical (the directory as given when it cannot be).
bool is_session_dir(const std::string& path, const std::string& cwd) {
  if (same_components(path, cwd)) return true;
  std::error_code ep, ec;
  const fs::path p = fs::canonical(path, ep);
  fs::path c = fs::canonical(cwd, ec);
  if (ec) c = fs::path(cwd);
  return !ep && p == c;
}

}  // namespace

std::expected<std::vector<SweepRow>, std::string> merged_worktrees(const GitRun& run,
                                                                   const std::string& top,
                                                                   const std::string& cwd,
                                                                   bool remove) {
  auto listed = list_worktrees(run, top);
  if (!listed) return std::unexpected(std::move(listed.error()));
  if (listed->records.empty()) return std::unexpected("git worktree list: no checkout");
  const WorktreeRecord primary = listed->records.front();
  if (primary.branch.empty())
    return std::unexpected(
        fmt::format("`{}` holds no branch; nothing to compare with", primary.path));
  const std::vector<std::string> args = {"branch", "--merged", primary.branch,
                                         "--format=%(refname:short)"};
  const GitOutput merged = run(primary.path, "git", args);
  if (!merged.ok)
    return std::unexpected(fmt::format("git {}: {}", joined(args), first_line(merged.text)));
  const std::vector<std::string> names = trimmed_lines(platform::utf8_lossy(merged.out));
  std::vector<SweepRow> rows;
  for (std::size_t i = 1; i < listed->records.size(); ++i) {
    const WorktreeRecord& w = listed->records[i];
    if (w.branch.empty() || is_session_dir(w.path, cwd) ||
        std::find(names.begin(), names.end(), w.branch) == names.end())
      continue;
    const GitOutput clean =
        run(primary.path, "git", {"-C", w.path, "status", "--porcelain", "--untracked-files=all"});
    if (!clean.ok || !blank(clean.out)) continue;
    if (!remove) {
      rows.push_back({false, fmt::format("`{}` on `{}`", w.path, w.branch)});
      continue;
    }
    const GitOutput removed = run(top, "git", {"worktree", "remove", w.path});
    if (!removed.ok) {
      rows.push_back(
          {true, fmt::format("git worktree remove {}: {}", w.path, first_line(removed.text))});
      continue;
    }
    const GitOutput deleted = run(top, "git", {"branch", "-d", w.branch});
    rows.push_back(
        deleted.ok ? SweepRow{false, fmt::format("removed `{}` and branch `{}`", w.path, w.branch)}
                   : SweepRow{true, fmt::format("git branch -d {}: {}", w.branch,
                                                first_line(deleted.text))});
  }
  return rows;
}

std::expected<SessionMove, std::string> move_session(const GitRun& run, const GitFetch& fetch,
                                                     const std::string& top, std::uint8_t mode) {
  if (mode == 1) {
    auto made = reserve_worktree(run, fetch, top, std::nullopt);
    if (!made) return std::unexpected(std::move(made.error()));
    return SessionMove{made->path,
                       fmt::format(fmt::runtime(in_language("worktree `{}` on `{}`",
                                                            "worktree `{}` на ветке `{}`")),
                                   made->path, made->branch)};
  }
  auto listed = list_worktrees(run, top);
  if (!listed) return std::unexpected(std::move(listed.error()));
  if (listed->records.empty()) return std::unexpected("git worktree list: no checkout");
  const WorktreeRecord primary = listed->records.front();
  if (same_components(primary.path, top))
    return std::unexpected(in_language("this session is in the primary checkout already",
                                       "эта сессия уже в основном checkout"));
  if (mode == 0) return SessionMove{primary.path, {}};
  const WorktreeRecord* here = nullptr;
  for (const auto& w : listed->records)
    if (same_components(w.path, top)) here = &w;
  if (here == nullptr)
    return std::unexpected(
        fmt::format(fmt::runtime(in_language("git does not list `{}` as a worktree",
                                             "git не знает `{}` как worktree")),
                    top));
  const GitOutput status = run(top, "git", {"status", "--porcelain", "--untracked-files=all"});
  if (!status.ok) return std::unexpected("git status: " + first_line(status.text));
  std::size_t dirty = 0;
  for (std::string_view line : lines_of(status.out)) dirty += blank(line) ? 0 : 1;
  if (dirty > 0)
    return std::unexpected(
        fmt::format(fmt::runtime(in_language(
                        "{} uncommitted or untracked file(s) in `{}` would be lost: commit or "
                        "stash them first; nothing was removed",
                        "незакоммиченные или неотслеживаемые файлы ({}) в `{}` пропали бы: "
                        "сначала закоммитьте или уберите их в stash; ничего не удалено")),
                    dirty, top));
  const bool in_primary =
      !primary.branch.empty() &&
      run(top, "git", {"merge-base", "--is-ancestor", "HEAD", "refs/heads/" + primary.branch}).ok;
  const std::string branch = here->branch;
  if (branch.empty() && !in_primary)
    return std::unexpected(
        fmt::format(fmt::runtime(in_language(
                        "`HEAD` is detached and its commits are not in `{}`: put them on a "
                        "branch first; nothing was removed",
                        "`HEAD` отсоединён, и его коммитов нет в `{}`: сначала поставьте их "
                        "на ветку; ничего не удалено")),
                    primary.branch));
  const std::string path = here->path;
  const GitOutput removed = run(primary.path, "git", {"worktree", "remove", path});
  if (!removed.ok)
    return std::unexpected(
        fmt::format("git worktree remove {}: {}", path, first_line(removed.text)));
  std::string sentence;
  if (branch.empty()) {
    sentence = fmt::format(fmt::runtime(in_language("removed `{}`", "удалён `{}`")), path);
  } else if (!in_primary) {
    sentence = fmt::format(
        fmt::runtime(in_language("removed `{}`; branch `{}` is kept: its commits are not in `{}`",
                                 "удалён `{}`; ветка `{}` оставлена: её коммитов нет в `{}`")),
        path, branch, primary.branch);
  } else if (const GitOutput deleted = run(primary.path, "git", {"branch", "-d", branch});
             deleted.ok) {
    sentence = fmt::format(
        fmt::runtime(in_language("removed `{}` and branch `{}`", "удалены `{}` и ветка `{}`")),
        path, branch);
  } else {
    sentence = fmt::format(fmt::runtime(in_language("removed `{}`; branch `{}` is kept: {}",
                                                    "удалён `{}`; ветка `{}` оставлена: {}")),
                           path, branch, first_line(deleted.text));
  }
  return SessionMove{primary.path, std::move(sentence)};
}

}  // namespace vx::core::git
