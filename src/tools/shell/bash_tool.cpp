// The bash tool's wording around a shell run.
#include "tools/shell/bash_tool.h"

#include <fmt/format.h>

#include "core/permit/git_guard.h"
#include "core/permit/shell.h"
#include "tools/shell/bash.h"

namespace vx::tools {
namespace {

void newline_unless_ends(std::string& text) {
  if (!text.empty() && text.back() != '\n') text += '\n';
}

// Whether a simple command only reads, as far as the hint needs: a program
// that reads, no substitution, and output redirected nowhere but /dev/null.
bool reads_only(std::string_view command) {
  if (command.find("$(") != std::string_view::npos ||
      command.find("<(") != std::string_view::npos || command.find('`') != std::string_view::npos)
    return false;
  auto words = core::permit::shell_words_marked(command);
  if (words.empty()) return false;
  static constexpr std::string_view kReaders[] = {"head", "tail", "cat", "nl",   "grep", "rg",
                                                  "find", "ls",   "wc",  "sort", "uniq", "cut",
                                                  "tr",   "echo", "pwd", "file", "stat"};
  bool known = false;
  for (auto r : kReaders) known = known || words[0].text == r;
  if (!known) return false;
  for (const auto& w : words) {
    if (!w.has_output_mark) continue;
    auto t = core::permit::output_redirect_target(w);
    if (!t || (t->target != "/dev/null" && !core::permit::is_descriptor_copy(t->target)))
      return false;
  }
  if (words[0].text == "find") {
    for (const auto& w : words)
      if (w.text == "-delete" || w.text == "-exec" || w.text == "-execdir" ||
          w.text.starts_with("-fprint"))
        return false;
  }
  return true;
}

// The answer a run ends in: its output, then what ended it when that was not a clean exit.
core::ToolOutput answer_of_run(const ShellRun& run, std::string text,
                               std::optional<std::chrono::nanoseconds> deadline, bool at_ceiling) {
  if (run.backgrounded) return core::ToolOutput::ok(std::move(text));
  if (run.cancelled)
    return core::ToolOutput::error(
        text + "\nthe command was interrupted: the turn was cancelled, its processes killed");
  if (run.timed_out) {
    std::string suffix = at_ceiling ? "; that is the session's ceiling (bash_timeout in "
                                      "settings.toml) and timeout_ms cannot raise it: "
                                      "split the work into shorter commands, or ask the person to "
                                      "raise bash_timeout in settings.toml; "
                                      "do not poll in a loop of sleep"
                                    : "";
    return core::ToolOutput::error(
        fmt::format("{}\ntimeout {}: the command and its process group were killed, the output "
                    "above is what it "
                    "printed before{}",
                    text, deadline_wording(*deadline), suffix));
  }
  if (run.exited_normally && run.exit_code == 0) return core::ToolOutput::ok(std::move(text));
  if (run.exited_normally)
    return core::ToolOutput::error(fmt::format("{}\nexit code {}", text, run.exit_code));
  return core::ToolOutput::error(text + "\nthe command was killed by a signal");
}

}  // namespace

std::string deadline_wording(std::chrono::nanoseconds d) {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(d);
  auto n = (d - s).count();
  if (n <= 999'999) return fmt::format("{} s", s.count());
  return fmt::format("{} ms", s.count() * 1000 + n / 1'000'000);
}

std::string_view tool_hint_for(std::string_view line) {
  auto simple = core::permit::split_command_line(line);
  if (!simple || simple->empty()) return {};
  std::string_view best;
  int best_rank = 0;
  for (const auto& cmd : *simple) {
    if (!reads_only(cmd)) return {};
    auto words = core::permit::shell_words(cmd);
    std::string_view first = words.empty() ? std::string_view() : std::string_view(words[0]);
    std::string_view tool;
    int rank = 0;
    if (first == "head" || first == "tail" || first == "cat" || first == "nl") {
      tool = "read";
      rank = 2;
    } else if (first == "grep" || first == "rg") {
      tool = "grep";
      rank = 3;
    } else if (first == "find") {
      tool = "find";
      rank = 1;
    }
    if (rank > best_rank) {
      best_rank = rank;
      best = tool;
    }
  }
  return best;
}

core::ToolOutput tool_bash(const ToolContext& ctx, const ToolArgs& args, bool read_only,
                           const platform::Confinement* confine) {
  const std::string* command = arg_string(args, "command");
  if (!command) return core::ToolOutput::error("a required argument is missing: command");

  std::optional<std::chrono::nanoseconds> ceiling;
  if (ctx.shell_time_limit && ctx.shell_time_limit->count() > 0) ceiling = ctx.shell_time_limit;
  std::optional<std::chrono::nanoseconds> asked;
  if (auto t = arg_int(args, "timeout_ms"); t && *t > 0) asked = std::chrono::milliseconds(*t);
  std::optional<std::chrono::nanoseconds> deadline = ceiling;
  if (asked && (!deadline || *asked < *deadline)) deadline = asked;
  bool at_ceiling = deadline && ceiling && *deadline == *ceiling;

  std::optional<BackgroundOffer> offer;
  if (ctx.jobs) {
    drop_background_request(ctx);
    offer = BackgroundOffer{ctx.jobs, [&ctx] { return take_background_request(ctx); }, at_ceiling,
                            *command};
  }
  RunLimits limits{deadline, ctx.tool_output_bytes};
  const bool neutral_git = read_only && core::permit::line_runs_git(*command);
  auto run = run_bash_command(
      *command, ctx.root, limits, [&ctx] { return cancel_probe(ctx); }, std::move(offer),
      neutral_git, confine, ctx.child_env.get());
  if (!run)
    return core::ToolOutput::error(fmt::format("could not run the command: {}", run.error()));

  std::string text = run->out;
  if (!run->err.empty()) {
    newline_unless_ends(text);
    text += run->err;
  }
  if (run->job_registered) {
    newline_unless_ends(text);
    uint32_t id = run->job_id;
    int32_t g = run->job_group;
    if (run->backgrounded && run->timed_out) {
      text += fmt::format(
          "the command still ran at the session's ceiling of {} (bash_timeout), so it goes on in "
          "the background as "
          "job {} (process group {}): job_output {} reads what it prints from here on, job_stop {} "
          "stops it, and you "
          "will be told when it ends",
          deadline_wording(*deadline), id, g, id, id);
    } else if (run->backgrounded) {
      text += fmt::format(
          "the person sent the command to the background (Ctrl+B): it goes on as job {} (process "
          "group {}); "
          "job_output {} reads what it prints from here on, job_stop {} stops it, and you will be "
          "told when it ends",
          id, g, id, id);
    } else {
      text += fmt::format(
          "a process it left running is job {} (process group {}); job_output {} reads what it "
          "prints, job_stop {} "
          "stops it",
          id, g, id, id);
    }
  }
  if (auto hint = tool_hint_for(*command); !hint.empty()) {
    newline_unless_ends(text);
    text += fmt::format("(the `{}` tool does this without a shell: no quoting, no `cd`)", hint);
  }

  core::ToolOutput out = answer_of_run(*run, std::move(text), deadline, at_ceiling);
  out.lines_left_out = run->lines_left_out;
  return out;
}

}  // namespace vx::tools
