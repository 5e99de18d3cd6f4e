// The git runner over platform::run_process.
#include "core/git/runner.h"

#include <fmt/format.h>

#include <cstdlib>
#include <cstring>

#include "core/child_env.h"
#include "core/permit/git_guard.h"
#include "platform/process.h"
#include "platform/program_path.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"

namespace vx::core::git {
namespace {

void set_all(platform::Environment& env,
             std::initializer_list<std::pair<std::string_view, std::string_view>> vars) {
  for (auto [name, value] : vars) env.set(name, value);
}

enum class Mode { Quiet, Noninteractive, Fetch };

platform::Environment child_env(Mode mode) {
  platform::Environment env = platform::Environment::of_process();
  scrub_provider_env(env);
  // Reads and the fetch may run in a checkout nobody has vetted: its
  // fsmonitor, hooks and diff drivers stay off. The person's confirmed
  // actions keep their hooks.
  if (mode != Mode::Noninteractive) permit::neutralise_git_environment(env);
  set_all(env, {{"GIT_TERMINAL_PROMPT", "0"},
                {"GIT_PAGER", "cat"},
                {"PAGER", "cat"},
                {"GH_PROMPT_DISABLED", "1"},
                {"GH_NO_UPDATE_NOTIFIER", "1"},
                {"NO_COLOR", "1"}});
  if (mode != Mode::Noninteractive) env.set("GIT_OPTIONAL_LOCKS", "0");
  if (mode != Mode::Quiet)
    set_all(env, {{"GIT_EDITOR", "true"},
                  {"EDITOR", "true"},
                  {"VISUAL", "true"},
                  {"DEBIAN_FRONTEND", "noninteractive"}});
  return env;
}

thread_local const platform::CancelFlag* current_stop = nullptr;

GitOutput not_started(std::string_view program, std::string_view error) {
  return GitOutput{{}, fmt::format("{} did not start: {}", program, error), false};
}

GitOutput run(const std::string& dir, std::string_view program,
              const std::vector<std::string>& args, Mode mode,
              std::optional<std::chrono::milliseconds> timeout, const GitExtras& extras = {}) {
  platform::SpawnSpec spec;
  spec.env = child_env(mode);
  for (const auto& [name, value] : extras.env) spec.env.set(name, value);
  // Empty and relative PATH entries are skipped: a checkout's own `git`
  // must never stand in for the program.
  auto found = platform::find_in_path(program, spec.env.get("PATH"));
  if (!found) return not_started(program, std::strerror(ENOENT));
  spec.program = std::move(*found);
  spec.args = args;
  spec.cwd = dir;
  spec.in = extras.input ? platform::Stdio::Pipe : platform::Stdio::Null;
  // A confirmed action and the fetch lead a session of their own: the
  // terminal's Ctrl+C does not reach them, and the fetch's deadline ends
  // git with its helpers.
  spec.new_session = mode != Mode::Quiet || current_stop != nullptr;
  platform::RunOptions options;
  if (timeout) options.timeout = *timeout;
  if (current_stop != nullptr) {
    if (current_stop->is_set()) return not_started(program, "the session is ending");
    options.cancel = *current_stop;
  }
  if (extras.input) options.input = *extras.input;
  auto ran = platform::run_process(spec, options);
  if (!ran) return not_started(program, ran.error().message);
  if (ran->cancelled)
    return GitOutput{{}, fmt::format("{} was stopped: the session is ending", program), false};
  if (ran->timed_out) {
    const double seconds = timeout ? static_cast<double>(timeout->count()) / 1000.0 : 0.0;
    return GitOutput{{}, fmt::format("git timed out after {:.1f}s", seconds), false};
  }
  GitOutput out;
  out.out = std::move(ran->out);
  const std::string err = platform::utf8_lossy(ran->err);
  out.text = std::string(platform::trim_unicode_space(err));
  out.ok = ran->exited() && ran->code() == 0;
  return out;
}

}  // namespace

GitOutput run_git_quiet(const std::string& dir, std::string_view program,
                        const std::vector<std::string>& args) {
  return run(dir, program, args, Mode::Quiet, std::nullopt);
}

GitOutput run_git_noninteractive(const std::string& dir, std::string_view program,
                                 const std::vector<std::string>& args) {
  return run(dir, program, args, Mode::Noninteractive, std::nullopt);
}

GitOutput run_git_quiet_with(const std::string& dir, std::string_view program,
                             const std::vector<std::string>& args, const GitExtras& extras) {
  return run(dir, program, args, Mode::Quiet, std::nullopt, extras);
}

GitOutput run_git_noninteractive_with(const std::string& dir, std::string_view program,
                                      const std::vector<std::string>& args,
                                      const GitExtras& extras) {
  return run(dir, program, args, Mode::Noninteractive, std::nullopt, extras);
}

GitStopScope::GitStopScope(platform::CancelFlag stop)
    : outer_(current_stop), stop_(std::move(stop)) {
  current_stop = &stop_;
}

GitStopScope::~GitStopScope() {
  current_stop = outer_;
}

bool find_on_path(std::string_view program) {
  const char* path = std::getenv("PATH");
  return path != nullptr && platform::find_in_path(program, std::string_view(path)).has_value();
}

GitOutput git_fetch_background(const std::string& dir, std::chrono::milliseconds timeout) {
  return run(dir, "git", {"fetch", "--quiet", "--no-tags", "origin"}, Mode::Fetch, timeout);
}

}  // namespace vx::core::git
