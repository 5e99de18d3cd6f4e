// Command lines are built without looking at anything, so the preview the
// person confirms is exactly what runs; the run stops at the first failure
// and words it by the action and the command that failed.
#include "core/git/action.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/git/text.h"
#include "core/session/export.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"

namespace vx::core::git {
namespace {

constexpr std::string_view kReplyMutation =
    "mutation($thread:ID!,$body:String!){addPullRequestReviewThreadReply(input:{"
    "pullRequestReviewThreadId:$thread,body:$body}){comment{url}}}";

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) (void)platform::decode_utf8_lenient(s, i);
  return n;
}

bool plain_argument(std::string_view arg) {
  return arg.find_first_of("\n \"$'\\`") == std::string_view::npos && char_count(arg) < 81;
}

// One argument as the preview shows it: quoted, first line only, cut at 40.
void push_shown(std::string_view arg, std::string& out) {
  if (arg.starts_with("query=")) {
    out += "query=<the reply mutation>";
    return;
  }
  if (plain_argument(arg)) {
    out += arg;
    return;
  }
  std::string_view value = arg;
  if (const auto eq = arg.find('='); eq != std::string_view::npos) {
    const std::string_view name = arg.substr(0, eq);
    if (name.empty() || name.starts_with('-') || name.find(' ') == std::string_view::npos) {
      out += arg.substr(0, eq + 1);
      value = arg.substr(eq + 1);
    }
  }
  const std::vector<std::string_view> lines = lines_of(value);
  std::string_view first = lines.empty() ? std::string_view() : lines[0];
  if (first.ends_with('\r')) first.remove_suffix(1);
  out += '\'';
  std::size_t kept = 0;
  for (std::size_t i = 0; i < first.size();) {
    const std::size_t at = i;
    const char32_t cp = platform::decode_utf8_lenient(first, i);
    if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) continue;
    if (kept == 40) {
      out += "…";
      break;
    }
    out += first.substr(at, i - at);
    ++kept;
  }
  out += '\'';
  if (lines.size() >= 2) out += fmt::format(" (+{} lines)", lines.size() - 1);
}

// The log's last 60 lines, with a line saying how many came before.
std::string log_tail(std::string_view log) {
  const std::vector<std::string_view> lines = lines_of(log);
  std::string out;
  std::size_t from = 0;
  if (lines.size() > 60) {
    from = lines.size() - 60;
    out += fmt::format("… {} lines before these\n", from);
  }
  for (std::size_t i = from; i < lines.size(); ++i) {
    out += lines[i];
    out += '\n';
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == '\n' || out.back() == '\t'))
    out.pop_back();
  return out;
}

void append_trimmed(std::string& log, std::string_view text) {
  const std::string_view t = platform::trim_unicode_space(text);
  if (t.empty()) return;
  log += t;
  log += '\n';
}

}  // namespace

std::string_view method_word(MergeMethod m) {
  switch (m) {
    case MergeMethod::Squash: return "squash";
    case MergeMethod::Rebase: return "rebase";
    case MergeMethod::Merge: break;
  }
  return "merge";
}

std::string_view action_word(const GitAction& action) {
  static constexpr std::string_view kWords[] = {
      "commit", "push", "pull request", "comment", "reply", "re-run", "merge", "branch", "deploy"};
  return kWords[action.index()];
}

GitCommand push_command(const PushTarget& t) {
  if (t.set_upstream) return {"git", {"push", "--set-upstream", t.remote, t.branch}};
  return {"git", {"push"}};
}

std::vector<GitCommand> action_commands(const GitAction& action) {
  std::vector<GitCommand> out;
  std::visit(
      [&](const auto& a) {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, act::Commit>) {
          if (!a.stage.empty()) {
            GitCommand add{"git", {"add", "--"}};
            add.args.insert(add.args.end(), a.stage.begin(), a.stage.end());
            out.push_back(std::move(add));
          }
          out.push_back({"git", {"commit", "--message=" + a.message}});
        } else if constexpr (std::is_same_v<T, act::Push>) {
          out.push_back(push_command(a.target));
        } else if constexpr (std::is_same_v<T, act::PullRequest>) {
          if (a.push) out.push_back(push_command(*a.push));
          out.push_back({"gh",
                         {"pr", "create", "--base=" + a.base, "--head=" + a.head,
                          "--title=" + a.title, "--body=" + a.body}});
        } else if constexpr (std::is_same_v<T, act::Comment>) {
          out.push_back({"gh", {"pr", "comment", std::to_string(a.number), "--body=" + a.body}});
        } else if constexpr (std::is_same_v<T, act::Reply>) {
          out.push_back({"gh",
                         {"api", "graphql", "-f", "query=" + std::string(kReplyMutation), "-f",
                          "thread=" + a.thread, "-f", "body=" + a.body}});
        } else if constexpr (std::is_same_v<T, act::ReRun>) {
          for (std::uint64_t id : a.run_ids)
            out.push_back({"gh", {"run", "rerun", std::to_string(id), "--failed"}});
        } else if constexpr (std::is_same_v<T, act::Merge>) {
          GitCommand merge{"gh", {"pr", "merge", std::to_string(a.number),
                                  "--" + std::string(method_word(a.method))}};
          if (a.auto_merge) merge.args.push_back("--auto");
          if (a.delete_branch) merge.args.push_back("--delete-branch");
          out.push_back(std::move(merge));
        } else if constexpr (std::is_same_v<T, act::Branch>) {
          out.push_back({"git", {"switch", "--create", a.name}});
        }
      },
      action);
  return out;
}

std::string upstream_remote(std::string_view upstream) {
  const auto slash = upstream.find('/');
  if (slash == std::string_view::npos || slash == 0) return "origin";
  return std::string(upstream.substr(0, slash));
}

std::optional<PushTarget> push_target(const GitStatus& status) {
  if (status.head.empty()) return std::nullopt;
  if (!status.upstream.empty()) {
    if (status.ahead == 0) return std::nullopt;
    std::string remote = upstream_remote(status.upstream);
    // A branch that follows another's name (a worktree's pr/wt-… made from
    // origin/main) goes out under its own: a plain push is refused by git.
    const bool own_name = status.upstream.size() > remote.size() &&
                          status.upstream.starts_with(remote + "/") &&
                          status.upstream.substr(remote.size() + 1) == status.head;
    return PushTarget{std::move(remote), status.head, status.ahead, !own_name};
  }
  return PushTarget{"origin", status.head, 0, true};
}

std::string render_command_chain(const GitAction& action) {
  std::string out;
  if (const auto* deploy = std::get_if<act::Deploy>(&action)) {
    // The line as the shell gets it; callers make it terminal-safe.
    return deploy->command;
  }
  for (const GitCommand& c : action_commands(action)) {
    if (!out.empty()) out += " && ";
    out += c.program;
    for (const std::string& a : c.args) {
      out += ' ';
      push_shown(a, out);
    }
  }
  return out;
}

std::optional<std::string> repo_relative_path(std::string_view top, std::string_view cwd,
                                              std::string_view path) {
  const auto components = [](std::string_view p) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i <= p.size()) {
      const auto slash = p.find('/', i);
      const std::string_view c = p.substr(i, slash == std::string_view::npos ? p.npos : slash - i);
      if (c == "..") {
        if (!out.empty()) out.pop_back();
      } else if (!c.empty() && c != ".") {
        out.push_back(c);
      }
      if (slash == std::string_view::npos) break;
      i = slash + 1;
    }
    return out;
  };
  std::string joined = path.starts_with('/') ? std::string(path)
                                             : std::string(cwd) + "/" + std::string(path);
  const auto full = components(joined);
  const auto base = components(top);
  if (full.size() <= base.size()) return std::nullopt;
  for (std::size_t i = 0; i < base.size(); ++i)
    if (full[i] != base[i]) return std::nullopt;
  std::string out;
  for (std::size_t i = base.size(); i < full.size(); ++i) {
    if (!out.empty()) out += '/';
    out += full[i];
  }
  return out;
}

std::string first_nonblank_line(std::string_view text) {
  for (std::string_view line : lines_of(text)) {
    const std::string_view t = platform::trim_unicode_space(line);
    if (!t.empty()) return std::string(t);
  }
  return {};
}

GitActionResult run_git_action(const GitRun& quiet, const GitRun& run, const std::string& dir,
                               const GitAction& action) {
  GitActionResult result;
  result.word = std::string(action_word(action));
  std::visit(
      [&](const auto& a) {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, act::Comment> || std::is_same_v<T, act::Reply> ||
                      std::is_same_v<T, act::ReRun> || std::is_same_v<T, act::Merge>) {
          result.has_number = true;
          result.number = a.number;
        }
      },
      action);
  // The deploy line is the person's own shell's: nothing here may run it.
  if (std::holds_alternative<act::Deploy>(action)) {
    result.message = "deploy: the command runs as a `!` line of the session, not here";
    return result;
  }
  if (const auto* commit = std::get_if<act::Commit>(&action)) {
    // Nothing may go into the commit beyond what the person was shown.
    const GitOutput status = quiet(dir, "git", status_command());
    if (!status.ok) {
      result.message = "git status: " + first_nonblank_line(status.text);
      return result;
    }
    std::vector<std::string> extra;
    for (const GitEntry& e : parse_porcelain_v2(status.out).entries) {
      if (e.kind != EntryKind::TrackedChange || e.x == '.') continue;
      const auto listed = [&](const std::vector<std::string>& l) {
        return std::find(l.begin(), l.end(), e.path) != l.end();
      };
      if (!listed(commit->stage) && !listed(commit->staged)) extra.push_back(e.path);
    }
    if (!extra.empty()) {
      result.message = fmt::format(
          "nothing was committed: {}{} was staged since the commit was shown — commit again",
          extra[0], extra.size() == 1 ? std::string() : fmt::format(" and {} more", extra.size() - 1));
      return result;
    }
  }
  std::string log;
  for (const GitCommand& c : action_commands(action)) {
    const GitOutput out = run(dir, c.program, c.args);
    const std::string stdout_text = platform::utf8_lossy(out.out);
    append_trimmed(log, stdout_text);
    append_trimmed(log, out.text);
    if (!out.ok) {
      std::string detail = first_nonblank_line(out.text);
      if (detail.empty()) detail = first_nonblank_line(stdout_text);
      if (detail.empty())
        detail = fmt::format("{} {} failed and said nothing", c.program,
                             c.args.empty() ? std::string() : c.args[0]);
      if (std::holds_alternative<act::Commit>(action)) {
        result.message = !c.args.empty() && c.args[0] == "commit"
                             ? "the commit did not come off (a hook, or git, said no; the files "
                               "stay staged): " + detail
                             : "git add failed: nothing was committed: " + detail;
      } else if (std::holds_alternative<act::PullRequest>(action) && c.program == "git") {
        result.message = "the push failed: no pull request was made: " + detail;
      } else {
        result.message = fmt::format("{} failed: {}", result.word, detail);
      }
      result.output = log_tail(log);
      return result;
    }
    if (c.program == "gh" && result.url.empty()) {
      for (std::string_view line : lines_of(stdout_text)) {
        const std::string_view t = platform::trim_unicode_space(line);
        if (t.starts_with("https://") && t.find(' ') == std::string_view::npos) {
          result.url = std::string(t);
          break;
        }
      }
    }
  }
  result.done = true;
  std::visit(
      [&](const auto& a) {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, act::Commit>) {
          const GitOutput made = quiet(dir, "git", {"log", "-1", "--format=%H%n%s"});
          const std::string text = platform::utf8_lossy(made.out);
          const std::vector<std::string_view> lines = lines_of(text);
          session::CommitRecord record;
          if (!lines.empty()) record.sha = std::string(platform::trim_unicode_space(lines[0]));
          if (lines.size() > 1) record.subject = std::string(platform::trim_unicode_space(lines[1]));
          record.files = a.stage;
          record.files.insert(record.files.end(), a.staged.begin(), a.staged.end());
          result.message = session::format_commit_note(record);
          result.commit = std::move(record);
          result.output = log_tail(log);
        } else if constexpr (std::is_same_v<T, act::Push>) {
          result.message = fmt::format("pushed {} to {}", a.target.branch, a.target.remote);
        } else if constexpr (std::is_same_v<T, act::PullRequest>) {
          result.message = result.url.empty()
                               ? fmt::format("the pull request of {} into {} is made", a.head, a.base)
                               : "the pull request is made: " + result.url;
        } else if constexpr (std::is_same_v<T, act::Comment>) {
          result.message = fmt::format("the comment is on pull request #{}", a.number);
        } else if constexpr (std::is_same_v<T, act::Reply>) {
          result.message = "the reply is on the thread at " + a.location;
        } else if constexpr (std::is_same_v<T, act::ReRun>) {
          result.message = fmt::format("the failed jobs of {} run{} are started again",
                                       a.run_ids.size(), a.run_ids.size() == 1 ? "" : "s");
        } else if constexpr (std::is_same_v<T, act::Merge>) {
          result.message = a.auto_merge
                               ? fmt::format("pull request #{} merges ({}) once GitHub allows",
                                             a.number, method_word(a.method))
                               : fmt::format("pull request #{} is merged ({})", a.number,
                                             method_word(a.method));
        } else if constexpr (std::is_same_v<T, act::Branch>) {
          result.message = "on branch " + a.name;
        }
      },
      action);
  return result;
}

bool needs_github(const GitAction& action) {
  return !std::holds_alternative<act::Commit>(action) &&
         !std::holds_alternative<act::Push>(action) &&
         !std::holds_alternative<act::Branch>(action) &&
         !std::holds_alternative<act::Deploy>(action);
}

GitActionResult gh_refusal(const GitAction& action) {
  GitActionResult refused;
  refused.word = std::string(action_word(action));
  refused.message = refused.word + ": gh is not on PATH, or github = \"off\"";
  return refused;
}

}  // namespace vx::core::git
