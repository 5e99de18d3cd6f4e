// The job tools' words.
#include "tools/shell/job_tools.h"

#include <fmt/format.h>

#include "core/toolset/table.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"
#include "tools/args.h"
#include "tools/shell/bash.h"
#include "tools/shell/capture.h"
#include "tools/shell/spill.h"

namespace vx::tools {
namespace {

using namespace std::chrono_literals;

std::string header(const JobSnapshot& s) {
  return fmt::format("job {} ({}) · {}", s.id, command_label(s.command),
                     job_status_text(s, platform::system_clock().mono_now()));
}

std::optional<uint32_t> as_id(uint64_t id) {
  if (id > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(id);
}

std::string removed_text(uint64_t id) {
  return fmt::format("job {} was removed after it ended (jobs_keep)", id);
}

}  // namespace

void job_tool_specs(ToolContext& ctx, std::vector<core::ToolSpec>& list, bool allowed,
                    JobTablePtr table) {
  if (!allowed) return;
  ctx.jobs = std::move(table);
  core::add_job_tools(list);
}

std::string command_label(std::string_view command) {
  std::string_view c = platform::trim_unicode_space_unchecked(command);
  size_t lf = c.find('\n');
  bool more_lines = lf != std::string_view::npos;
  std::string_view first = c.substr(0, lf);
  if (first.ends_with('\r')) first.remove_suffix(1);
  first = platform::trim_unicode_space_unchecked(first);
  // At most 60 characters.
  size_t i = 0, chars = 0;
  while (i < first.size() && chars < 60) {
    unsigned char b = static_cast<unsigned char>(first[i]);
    i += b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    ++chars;
  }
  i = std::min(i, first.size());
  std::string label(first.substr(0, i));
  if (i < first.size() || more_lines) label += "…";
  return label;
}

std::string job_status_text(const JobSnapshot& s, platform::MonoTime now) {
  if (!s.ended) {
    auto secs = now > s.started
                    ? std::chrono::duration_cast<std::chrono::seconds>(now - s.started).count()
                    : 0;
    return fmt::format("running · {} s", secs);
  }
  if (s.stopped) return "stopped";
  if (s.exit_code_known) return fmt::format("ended, exit {}", s.exit_code);
  return s.origin == 1 ? "ended, exit code unknown" : "ended by a signal";
}

std::string no_such_job_text(JobTable& table, uint64_t id) {
  auto ids = job_ids(table);
  if (ids.empty())
    return fmt::format("there is no job {}: none has been started in this session", id);
  return fmt::format("there is no job {}; the jobs are {}", id, fmt::join(ids, ", "));
}

core::ToolOutput tool_job_start(const JobTablePtr& table, std::string_view command,
                                const std::string& cwd, const platform::Confinement* confine,
                                const platform::Environment* base) {
  auto child = spawn_shell_command(command, cwd, {}, false, confine, base);
  if (!child)
    return core::ToolOutput::error(fmt::format("could not start the job: {}", child.error()));
  pid_t pid = child->pid();
  JobHandle handle = register_job(table, std::string(command), pid, 0);
  std::vector<ReaderThread> readers;
  if (child->stdout_pipe())
    readers.push_back(start_job_pipe_reader(handle, std::move(child->stdout_pipe())));
  if (child->stderr_pipe())
    readers.push_back(start_job_pipe_reader(handle, std::move(child->stderr_pipe())));
  auto log = job_snapshot(*table, handle.id);
  start_job_waiter(table, handle, std::move(*child), std::move(readers));
  std::string text = fmt::format("job {} started: pid {}, process group {}", handle.id, pid, pid);
  if (log && log->log_path) text += fmt::format(", output logged to {}", *log->log_path);
  text += fmt::format(". job_output {} reads what it prints, job_stop {} stops it.", handle.id,
                      handle.id);
  return core::ToolOutput::ok(std::move(text));
}

core::ToolOutput tool_job_stop(JobTable& table, uint64_t id64) {
  auto id = as_id(id64);
  if (id && job_was_removed(table, *id)) return core::ToolOutput::ok(removed_text(id64));
  auto before = id ? job_snapshot(table, *id) : std::nullopt;
  if (!before) return core::ToolOutput::error(no_such_job_text(table, id64));
  if (before->ended)
    return core::ToolOutput::ok(header(*before) + " had ended already, before the stop");
  (void)stop_job(table, *id);
  auto after = read_new_job_output(table, *id, 0);
  if (!after) return core::ToolOutput::error(no_such_job_text(table, id64));
  if (!after->snapshot.ended)
    return core::ToolOutput::ok(
        fmt::format("job {} was sent SIGTERM and SIGKILL; its group has not emptied yet", id64));
  return core::ToolOutput::ok(header(after->snapshot) +
                              ": SIGTERM, then SIGKILL to whatever was left");
}

core::ToolOutput job_output_report(JobTable& table, uint64_t id64, uint64_t cap) {
  auto id = as_id(id64);
  if (id && job_was_removed(table, *id)) return core::ToolOutput::ok(removed_text(id64));
  auto got = id ? read_new_job_output(table, *id, cap) : std::nullopt;
  if (!got) return core::ToolOutput::error(no_such_job_text(table, id64));
  std::string text = header(got->snapshot);
  if (got->skipped > 0) {
    text += fmt::format("\n… {} bytes before this went unread", got->skipped);
    const JobSnapshot& s = got->snapshot;
    if (s.log_path) {
      // A log stopped at its cap or by a failed write holds only the first part, and one
      // that kept nothing is never named as holding the output.
      const std::string why = s.log_stop_reason != 0
                                  ? fmt::format(" ({})", job_log_stop_text(s.log_stop_reason))
                                  : std::string();
      if (s.log_kept == 0 && s.log_stop_reason != 0) {
        text += fmt::format("; the log could not keep any of the output{}", why);
      } else if (s.log_partial) {
        text += fmt::format("; the first {} bytes of the output are in {}{}", s.log_kept,
                            *s.log_path, why);
      } else {
        text += fmt::format("; the whole output is in {}", *s.log_path);
      }
    }
  }
  text += '\n';
  if (got->bytes.empty()) {
    text += "(nothing new since the last read)";
  } else {
    text += collapse_carriage_returns(strip_escapes(platform::utf8_lossy(got->bytes)));
  }
  if (!got->snapshot.ended) {
    std::string latest = job_latest_line(table, *id);
    if (latest.find("standing in line") != std::string::npos ||
        latest.find("letting the builds finish") != std::string::npos) {
      text += fmt::format(
          "\nthe job stands in line ({}): nothing of it moves until the holder lets go. Wait in "
          "one call — "
          "job_output {} with wait_ms {} and until \"end\" — rather than polling it, reading logs "
          "it has not written "
          "yet, or redoing work meanwhile",
          latest, id64, 600000);
    }
  }
  return core::ToolOutput::ok(std::move(text));
}

core::ToolOutput wait_job_output(JobTable& table, uint64_t id64, uint64_t cap, uint64_t wait_ms,
                                 bool until_end, const ToolContext& ctx) {
  auto id = as_id(id64);
  if (id && job_was_removed(table, *id)) return core::ToolOutput::ok(removed_text(id64));
  if (!id || !job_snapshot(table, *id))
    return core::ToolOutput::error(no_such_job_text(table, id64));
  auto t0 = std::chrono::steady_clock::now();
  auto deadline = t0 + std::chrono::milliseconds(wait_ms);
  const char* reason = nullptr;
  bool removed = false;
  {
    std::unique_lock lock(table.mu);
    table.waiters.fetch_add(1);
    for (;;) {
      if (cancel_probe(ctx)) {
        reason = "the turn was cancelled";
      } else if (ctx.person_wrote && ctx.person_wrote()) {
        reason = "the person wrote to you";
      } else if (ctx.letter_came && ctx.letter_came()) {
        reason = "a peer's letter came";
      } else {
        const Job* job = nullptr;
        for (const auto& j : table.jobs)
          if (j.id == *id) job = &j;
        if (!job) {
          reason = "the job was removed";
          removed = true;
        } else if (job->ended) {
          reason = "the job ended";
        } else if (!until_end && job->total > job->read_pos) {
          reason = "it printed";
        } else if (std::chrono::steady_clock::now() >= deadline) {
          reason = "the time ran out";
        }
      }
      if (reason) break;
      auto wake = std::min(deadline, std::chrono::steady_clock::now() + 100ms);
      table.cv.wait_until(lock, wake);
    }
    table.waiters.fetch_sub(1);
  }
  double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::string wait_line = fmt::format("waited {:.1f} s: {}", waited, reason);
  if (removed)
    return core::ToolOutput::ok(
        fmt::format("job {} was removed while you waited; {}", id64, wait_line));
  auto report = job_output_report(table, id64, cap);
  if (report.is_error) return report;
  size_t lf = report.text.find('\n');
  if (lf == std::string::npos) {
    report.text += "\n" + wait_line;
  } else {
    report.text.insert(lf + 1, wait_line + "\n");
  }
  return report;
}

}  // namespace vx::tools
