// The model's input stays bounded whatever the size of the change: each diff
// or log section is cut at 48 KiB on a line's end, with a line saying how
// much was left out.
#include "core/git/prepare.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/git/status.h"
#include "core/git/text.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"

namespace vx::core::git {
namespace {

constexpr std::size_t kSectionCap = 48 * 1024;

// Appends `text` to the section of `out` that began at `start`.
void append_capped(std::string& out, std::size_t start, std::string_view text) {
  const std::size_t used = out.size() - start;
  if (used >= kSectionCap || text.empty()) return;
  const std::size_t room = kSectionCap - used;
  if (text.size() <= room) {
    out += text;
    return;
  }
  const std::size_t cut = cut_at_line(text, room);
  out += text.substr(0, cut);
  out += fmt::format("… {} more bytes of the diff cut\n", text.size() - cut);
}

bool contains(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

const GitEntry* entry_of(const GitStatus& status, std::string_view path) {
  for (const GitEntry& e : status.entries)
    if (e.path == path) return &e;
  return nullptr;
}

bool tracked(const GitStatus& status, std::string_view path) {
  const GitEntry* e = entry_of(status, path);
  return e != nullptr && e->kind != EntryKind::UntrackedFile;
}

char status_letter(const GitStatus& status, std::string_view path) {
  const GitEntry* e = entry_of(status, path);
  if (e == nullptr || e->kind == EntryKind::UntrackedFile) return 'A';
  return e->x != '.' ? e->x : e->y;
}

std::string git_out(const GitRun& run, const std::string& top, std::vector<std::string> args) {
  return platform::utf8_lossy(run(top, "git", args).out);
}

std::expected<PreparedChange, std::string> prepare_commit(const GitRun& run, const std::string& top,
                                                          const std::string& cwd,
                                                          const GitStatus& status,
                                                          const CommitRequest& request) {
  std::vector<std::string> mine;
  if (request.scope != CommitScope::Staged)
    for (const std::string& p : request.paths)
      if (auto rel = repo_relative_path(top, cwd, p); rel && !contains(mine, *rel))
        mine.push_back(std::move(*rel));
  const bool all = request.scope == CommitScope::All;
  CommitDraft d;
  std::vector<std::string> conflicts;
  for (const GitEntry& e : status.entries) {
    const bool in_scope = all || contains(mine, e.path);
    if (e.kind == EntryKind::MergeConflict) {
      conflicts.push_back(e.path);
    } else if (e.kind == EntryKind::UntrackedFile && e.path.ends_with('/') && !all &&
               !mine.empty()) {
      // An untracked directory holding the session's new files: those files
      // go, the rest of the directory stays.
      for (const std::string& p : mine)
        if (p.starts_with(e.path)) d.add.push_back(p);
      if (!contains(mine, e.path)) d.left.push_back(e.path);
    } else if (e.kind == EntryKind::UntrackedFile || e.x == '.') {
      (in_scope ? d.add : d.left).push_back(e.path);
    } else if (e.y == '.') {
      d.staged.push_back(e.path);
    } else if (in_scope) {
      d.add.push_back(e.path);
    } else {
      d.staged.push_back(e.path);
      d.left.push_back(e.path);
    }
  }
  if (!conflicts.empty())
    return std::unexpected(
        fmt::format("{} is in a merge's conflict: resolve it before a commit", conflicts.front()));

  std::string& t = d.text;
  t = "<files>\n";
  for (const auto* list : {&d.add, &d.staged})
    for (const std::string& p : *list) t += fmt::format("{} {}\n", status_letter(status, p), p);
  t += "</files>\n";
  if (const GitOutput subjects = run(top, "git", {"log", "-n8", "--format=%s"});
      subjects.ok && !subjects.out.empty())
    t += "<recent_subjects>\n" + platform::utf8_lossy(subjects.out) + "\n</recent_subjects>\n";
  t += "<diff>\n";
  const std::size_t start = t.size();
  const bool has_head = !status.oid.empty();
  std::vector<std::string> tracked_add;
  for (const std::string& p : d.add)
    if (has_head && tracked(status, p)) tracked_add.push_back(p);
  if (!tracked_add.empty()) {
    std::vector<std::string> args = {"diff", "--no-color", "--no-ext-diff", "HEAD", "--"};
    args.insert(args.end(), tracked_add.begin(), tracked_add.end());
    append_capped(t, start, git_out(run, top, std::move(args)));
  }
  if (!d.staged.empty()) {
    std::vector<std::string> args = {"diff", "--no-color", "--no-ext-diff", "--cached", "--"};
    args.insert(args.end(), d.staged.begin(), d.staged.end());
    append_capped(t, start, git_out(run, top, std::move(args)));
  }
  for (const std::string& p : d.add)
    if (!contains(tracked_add, p))
      append_capped(
          t, start,
          git_out(run, top,
                  {"diff", "--no-color", "--no-ext-diff", "--no-index", "--", "/dev/null", p}));
  t += "</diff>\n";
  return d;
}

std::expected<PreparedChange, std::string> prepare_pull_request(const GitRun& run,
                                                                const std::string& top,
                                                                const GitStatus& status) {
  if (status.head.empty())
    return std::unexpected("HEAD is detached: a pull request is made from a branch");
  PullRequestDraft d;
  d.branch = status.head;
  d.remote = upstream_remote(status.upstream);
  const GitOutput head =
      run(top, "git", {"symbolic-ref", "--quiet", "--short", "refs/remotes/" + d.remote + "/HEAD"});
  const std::string_view named = platform::trim_unicode_space(head.out);
  const std::string prefix = d.remote + "/";
  if (head.ok && named.starts_with(prefix) && named.size() > prefix.size()) {
    d.default_branch = std::string(named.substr(prefix.size()));
  } else {
    for (const char* name : {"main", "master"}) {
      if (run(top, "git", {"rev-parse", "--verify", "--quiet", "refs/remotes/" + prefix + name})
              .ok) {
        d.default_branch = name;
        break;
      }
    }
  }
  if (d.default_branch.empty())
    return std::unexpected(fmt::format(
        "the default branch of {0} is not known here: `git remote set-head {0} --auto` tells it",
        d.remote));
  if (d.branch == d.default_branch)
    return std::unexpected(fmt::format(
        "{} is the default branch itself: a pull request is made from another branch", d.branch));
  const std::string base = prefix + d.default_branch;
  const GitOutput count = run(top, "git", {"rev-list", "--count", base + "..HEAD"});
  d.commits =
      count.ok ? read_count(platform::trim_unicode_space(platform::utf8_lossy(count.out))) : 0;
  if (d.commits == 0)
    return std::unexpected(
        fmt::format("{} has no commits over {}: nothing for a pull request", d.branch, base));
  std::string& t = d.text;
  t = "<commits>\n";
  append_capped(t, t.size(),
                git_out(run, top, {"log", "--no-color", "--format=- %s%n%n%b", base + "..HEAD"}));
  t += "</commits>\n<diff>\n";
  const std::size_t start = t.size();
  append_capped(t, start, git_out(run, top, {"diff", "--no-color", "--stat", base + "...HEAD"}));
  append_capped(t, start,
                git_out(run, top, {"diff", "--no-color", "--no-ext-diff", base + "...HEAD"}));
  t += "</diff>\n";
  d.push = push_target(status);
  return d;
}

}  // namespace

std::expected<PreparedChange, std::string> prepare_change(
    const GitRun& run, const std::string& top, const std::string& cwd,
    const std::optional<CommitRequest>& commit) {
  const GitOutput out = run(top, "git", status_command());
  if (!out.ok) return std::unexpected("git status: " + first_nonblank_line(out.text));
  const GitStatus status = parse_porcelain_v2(out.out);
  if (commit) return prepare_commit(run, top, cwd, status, *commit);
  return prepare_pull_request(run, top, status);
}

}  // namespace vx::core::git
