// A path the interface holds runs only when its bytes are the ones the
// session saw installed: the file is hashed again here, just before the
// exec, so a build swapped or damaged meanwhile is not started.
#include "cli/restart/restart.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <limits>

#include "cli/restart/log_move.h"
#include "cli/std_writes.h"
#include "core/lang/lang.h"
#include "core/permit/mode.h"
#include "core/update/install.h"
#include "core/zone.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/text/text.h"

namespace vx::cli {
namespace {

// Descriptors outside the range of int, or a failing call, fail the step;
// every descriptor is still visited.
bool set_close_on_exec(const std::vector<int64_t>& fds, bool on) {
  bool ok = true;
  for (int64_t fd : fds) {
    if (fd < 0 || fd > std::numeric_limits<int>::max() ||
        ::fcntl(static_cast<int>(fd), F_SETFD, on ? FD_CLOEXEC : 0) != 0)
      ok = false;
  }
  return ok;
}

bool version_check_passes(const std::string& program) {
  platform::SpawnSpec spec;
  spec.program = program;
  spec.args = {"--version"};
  spec.env = platform::Environment::of_process();
  spec.out = platform::Stdio::Null;
  spec.err = platform::Stdio::Null;
  platform::RunOptions options;
  options.timeout = std::chrono::seconds(10);
  auto ran = platform::run_process(spec, options);
  return ran && !ran->timed_out && ran->exited() && ran->code() == 0;
}

// Returns only when the exec failed, with errno set.
void exec_program(const std::string& program, const std::vector<std::string>& args,
                  const std::optional<std::string>& handoff) {
  platform::Environment env = platform::Environment::of_process();
  if (handoff) env.set("VEXMOOR_HANDOFF", *handoff);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : env.entries()) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  // The interactive session blocked its signals for its own thread; the new
  // program starts with none blocked.
  sigset_t none;
  sigemptyset(&none);
  sigset_t old;
  ::pthread_sigmask(SIG_SETMASK, &none, &old);
  ::execve(program.c_str(), argv.data(), envp.data());
  const int err = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = err;
}

}  // namespace

std::string resume_hint(const std::optional<std::string>& session_id) {
  if (!session_id) return {};
  return fmt::format("{}\nvexmoor --resume {}\n", core::translate("Resume this session with:"),
                     platform::terminal_safe_text(*session_id).view());
}

std::string interactive_farewell_text(const std::optional<std::string>& note,
                                      const std::optional<std::string>& session_id) {
  std::string out;
  if (note) out += fmt::format("vexmoor: {}\n", platform::terminal_safe_text(*note).view());
  return out + resume_hint(session_id);
}

std::vector<int64_t> collect_job_fds(const std::vector<tools::HandoffJob>& jobs) {
  std::vector<int64_t> fds;
  for (const tools::HandoffJob& j : jobs) fds.insert(fds.end(), j.fds.begin(), j.fds.end());
  return fds;
}

std::string restart_failed_text(std::string_view reason,
                                const std::optional<std::string>& session_id) {
  return fmt::format(fmt::runtime(core::translate("vexmoor: the restart did not start ({})")),
                     reason) +
         "\n" + resume_hint(session_id);
}

std::string move_failed_text(const std::optional<std::string>& into,
                             const std::optional<std::string>& session_id,
                             std::string_view reason) {
  if (!into) return restart_failed_text("the move has no directory", session_id);
  std::string out =
      fmt::format(fmt::runtime(core::translate("vexmoor: the session did not move into `{}` ({})")),
                  platform::terminal_safe_text(*into).view(), reason) +
      "\n" +
      std::string(core::translate("The worktree is there; this session stayed where it was.")) +
      "\n";
  if (session_id)
    out += fmt::format("{}\ncd {} && vexmoor --resume {}\n",
                       core::translate("To finish the move by hand:"),
                       platform::terminal_safe_text(*into).view(),
                       platform::terminal_safe_text(*session_id).view());
  return out;
}

std::vector<std::string> restart_arguments(const tui::RestartRequest& request,
                                           const std::optional<std::string>& sid, bool inline_mode,
                                           const CliOptions& options) {
  std::vector<std::string> args;
  if (!request.fresh && sid) args.insert(args.end(), {"--resume", *sid});
  if (!request.model.empty()) args.insert(args.end(), {"--model", request.model});
  // The mode the person had carries over: the new process caps what the
  // hand-off says at the mode of its own command line.
  if (request.mode < 3)
    args.insert(
        args.end(),
        {"--permission",
         std::string(core::permission_mode_word(static_cast<core::PermissionMode>(request.mode)))});
  if (inline_mode) args.push_back("--inline");
  if (options.agent) args.insert(args.end(), {"--agent", *options.agent});
  if (options.replay) args.insert(args.end(), {"--replay", *options.replay});
  if (options.url) args.insert(args.end(), {"--url", *options.url});
  if (options.no_session) args.push_back("--no-session");
  return args;
}

tools::RestartHandoff restart_record(const tui::InteractiveExit& exit, bool inline_mode,
                                     std::string from) {
  const tui::RestartRequest& r = *exit.restart;
  tools::RestartHandoff h;
  h.sid = r.fresh ? std::string() : exit.session_id.value_or(std::string());
  h.draft = r.draft;
  h.cursor = r.cursor;
  if (r.mode < 3) h.mode = static_cast<core::PermissionMode>(r.mode);
  h.inline_mode = inline_mode;
  h.from = std::move(from);
  h.said = r.said;
  const std::time_t now = std::time(nullptr);
  if (now > 0) {
    h.at = static_cast<uint64_t>(now);
    h.offset = core::local_utc_offset(now);
  }
  h.first = r.first;
  h.into = r.into;
  if (r.effort != ai::EffortLevel::None) h.effort = std::string(ai::effort_word(r.effort));
  h.jobs = exit.jobs;
  for (const core::permit::SessionGrant& g : exit.grants)
    h.kept.push_back({g.tool, g.args, g.reason, g.by_person});
  h.notes = r.notes;
  h.edits = r.edits;
  return h;
}

std::optional<std::string> own_program_path() {
  std::error_code ec;
  std::string path = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (ec || path.empty()) return std::nullopt;
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  return path;
}

RestartCandidates restart_candidates(const tui::RestartRequest& request,
                                     const std::optional<std::string>& own) {
  RestartCandidates c;
  if (request.target) {
    const std::optional<std::string> digest = core::sha256_of_file(*request.target);
    if (!digest)
      c.passed_over = fmt::format("{} cannot be read", *request.target);
    else if (request.target_sha256.empty() || *digest != request.target_sha256)
      c.passed_over =
          fmt::format("the SHA-256 of {} is {}, not the {} it had when it was installed",
                      *request.target, *digest, request.target_sha256);
    else
      c.programs.push_back(*request.target);
  }
  if (own) c.programs.push_back(*own);
  return c;
}

int restart_in_place(tui::InteractiveExit exit, const RestartRun& run) {
  const tui::RestartRequest& request = *exit.restart;
  const std::vector<int64_t> fds = collect_job_fds(exit.jobs);
  auto give_up = [&](std::string text) {
    write_stderr(text);
    for (int64_t fd : fds)
      if (fd >= 3 && fd <= std::numeric_limits<int>::max()) ::close(static_cast<int>(fd));
    if (run.jobs) tools::stop_all_jobs(*run.jobs);
    return 1;
  };
  const std::optional<std::string> sid = request.fresh ? std::nullopt : exit.session_id;
  if (request.into && exit.note)
    return give_up(move_failed_text(request.into, exit.session_id, *exit.note));
  if (exit.note) write_stderr(interactive_farewell_text(exit.note, std::nullopt));

  const std::vector<std::string> args =
      restart_arguments(request, exit.session_id, run.inline_mode, *run.options);
  tools::RestartHandoff record = restart_record(exit, run.inline_mode, run.from);
  // The log moves once, before any candidate: a candidate that fails to
  // start must not leave the next one a log that seems moved by someone else.
  std::optional<std::string> moved_log;
  if (!request.fresh && request.into && exit.log_path)
    if (auto data = platform::data_dir(*run.env)) {
      auto moved = move_session_log(*exit.log_path, *data, *request.into);
      if (!moved) return give_up(move_failed_text(request.into, exit.session_id, moved.error()));
      moved_log = std::move(*moved);
    }
  std::string reason = "the command was not found";
  const RestartCandidates candidates = restart_candidates(request, own_program_path());
  if (!candidates.passed_over.empty()) {
    reason = candidates.passed_over;
    record.said = fmt::format("{}: this session goes on as {}", candidates.passed_over, run.from);
  }
  for (const std::string& candidate : candidates.programs) {
    if (!version_check_passes(candidate)) {
      reason = fmt::format("{} --version failed", candidate);
      record.said = fmt::format("{}: this session goes on as {}", reason, run.from);
      continue;
    }
    auto written = tools::write_restart_handoff(record, *run.env);
    // What only the hand-off carries would be lost by a restart without it.
    if (!written && (!record.first.empty() || !record.notes.empty() || !record.edits.empty())) {
      reason = fmt::format("the handoff did not write: {}", written.error());
      break;
    }
    std::optional<std::string> handoff;
    if (written) handoff = *written;
    auto remove_handoff = [&] {
      if (handoff) ::unlink(handoff->c_str());
    };
    std::string cwd_before;
    if (request.into) {
      // The directory this session ran in may be gone already (a worktree
      // just dropped): the move goes on, with nowhere to come back to.
      std::error_code cwd_error;
      cwd_before = std::filesystem::current_path(cwd_error).string();
      if (::chdir(request.into->c_str()) != 0) {
        reason = fmt::format("{}: {}", *request.into, std::strerror(errno));
        remove_handoff();
        continue;
      }
    }
    if (!set_close_on_exec(fds, false)) {
      reason = "the jobs' pipes could not be handed over";
    } else {
      exec_program(candidate, args, handoff);
      reason = fmt::format("{}: {}", candidate, std::strerror(errno));
    }
    (void)set_close_on_exec(fds, true);
    if (!cwd_before.empty()) (void)::chdir(cwd_before.c_str());
    remove_handoff();
  }
  // This session stays here: its log too.
  if (moved_log) move_session_log_back(*moved_log, *exit.log_path);
  return give_up(restart_failed_text(reason, sid));
}

}  // namespace vx::cli
