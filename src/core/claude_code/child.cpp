// Starting, speaking to and ending a `claude` child, and the wording of its failures.
#include "core/claude_code/child.h"

#include <errno.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/child_env.h"
#include "core/claude_code/models.h"
#include "core/claude_code/signed_out.h"
#include "platform/foreground_run.h"
#include "platform/process.h"
#include "platform/text/text.h"
#include "platform/text/utf8.h"

namespace vx::core::claude_code {

namespace {

constexpr std::string_view kMcpConfig =
    R"({"mcpServers":{"c":{"type":"sdk","name":"c","timeout":2147483647}}})";
constexpr std::string_view kDisableVars[] = {
    "DISABLE_TELEMETRY",
    "DISABLE_AUTOUPDATER",
    "DISABLE_ERROR_REPORTING",
    "DISABLE_AUTO_COMPACT",
    "DISABLE_COMPACT",
    "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC",
    "CLAUDE_CODE_DISABLE_CLAUDE_MDS",
    "CLAUDE_CODE_DISABLE_AUTO_MEMORY",
    "CLAUDE_CODE_DISABLE_BUNDLED_SKILLS",
    "CLAUDE_CODE_DISABLE_POLICY_SKILLS",
    "CLAUDE_CODE_DISABLE_CLAUDE_API_SKILL",
    "CLAUDE_CODE_DISABLE_CLAUDE_CODE_SKILL",
    "CLAUDE_CODE_DISABLE_GIT_INSTRUCTIONS",
    "CLAUDE_CODE_DISABLE_FILE_CHECKPOINTING",
    "CLAUDE_CODE_DISABLE_BACKGROUND_TASKS",
    "CLAUDE_CODE_DISABLE_ATTACHMENTS",
    "CLAUDE_CODE_DISABLE_CRON",
    "CLAUDE_CODE_DISABLE_WORKFLOWS",
    "CLAUDE_CODE_DISABLE_ADVISOR_TOOL",
    "CLAUDE_CODE_DISABLE_FEEDBACK_SURVEY",
};
constexpr std::string_view kKeptCredentials[] = {"ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN",
                                                 "CLAUDE_CODE_OAUTH_TOKEN",
                                                 "CLAUDE_CODE_OAUTH_REFRESH_TOKEN"};

std::atomic<uint64_t> g_capture_counter{0};
std::atomic<bool (*)(pid_t)> g_group_add{nullptr};
std::atomic<void (*)(pid_t)> g_group_remove{nullptr};

// The work directory is private: it holds what the child wrote on its standard error.
bool make_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return false;
  (void)::chmod(dir.c_str(), 0700);
  return true;
}

// An unnamed file in the work directory for the child's standard error; the descriptor
// given to the child and the one kept, or none.
std::optional<std::pair<platform::UniqueFd, platform::UniqueFd>> open_capture(
    const std::filesystem::path& dir) {
  if (!make_private_dir(dir)) return std::nullopt;
  const std::filesystem::path name =
      dir / fmt::format(".stderr-{}-{}", ::getpid(), g_capture_counter.fetch_add(1));
  platform::UniqueFd fd(::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) return std::nullopt;
  (void)::unlink(name.c_str());
  platform::UniqueFd kept(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3));
  if (!kept) return std::nullopt;
  return std::pair{std::move(fd), std::move(kept)};
}

// The child gets the three standard descriptors and nothing else: whatever this process
// inherited without the close-on-exec mark is given it now, before the spawn.
void mark_inherited_close_on_exec() {
  std::error_code ec;
  std::vector<int> fds;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    int fd = std::atoi(e.path().filename().c_str());
    if (fd > 2) fds.push_back(fd);
  }
  for (int fd : fds) {
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) (void)::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

// Waits up to 200 ms for the child to end; its wait status, or none.
std::optional<int> await_exit(ClaudeChild& child) {
  ai::ChildRecord& process = *child.process;
  for (int i = 0; i < 20; ++i) {
    {
      std::lock_guard lock(process.mu);
      if (process.exited) return child.status;
      int status = 0;
      pid_t r = ::waitpid(process.pid, &status, WNOHANG);
      if (r == process.pid) {
        process.exited = true;
        child.status = status;
        return status;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

std::string capture_tail(int fd) {
  struct stat st {};
  off_t from = 0;
  if (::fstat(fd, &st) == 0 && st.st_size > 2048) from = st.st_size - 2048;
  std::string bytes;
  char buf[2048];
  while (true) {
    ssize_t n = ::pread(fd, buf, sizeof buf, from);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buf, static_cast<size_t>(n));
    from += n;
  }
  std::string text = platform::utf8_lossy(bytes);
  std::vector<std::string_view> lines;
  std::string_view rest = text;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view l = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    while (!l.empty() && std::isspace(static_cast<unsigned char>(l.front()))) l.remove_prefix(1);
    while (!l.empty() && std::isspace(static_cast<unsigned char>(l.back()))) l.remove_suffix(1);
    if (!l.empty()) lines.push_back(l);
  }
  std::string out;
  size_t first = lines.size() > 3 ? lines.size() - 3 : 0;
  for (size_t i = first; i < lines.size(); ++i) {
    if (!out.empty()) out += " \xC2\xB7 ";
    out += lines[i];
  }
  // The tail reaches the person's terminal: no control sequence of the child's passes.
  return platform::terminal_safe_text(out).str();
}

struct Remembered {
  ClaudeLaunch launch;
  std::string label;
  ClaudeTurnError failure;
  std::vector<std::string> paths;
  std::vector<std::optional<FileState>> states;
};
struct FailureMemory {
  std::mutex mu;
  std::vector<Remembered> entries;
  std::vector<std::string> inherited;  // labels handed down by the parent process
};
FailureMemory& memory() {
  static FailureMemory m;
  return m;
}

struct SeenVersion {
  std::mutex mu;
  std::optional<std::string> version;
};
SeenVersion& seen() {
  static SeenVersion s;
  return s;
}

}  // namespace

bool launch_config_equal(const ClaudeLaunch& a, const ClaudeLaunch& b) {
  return std::filesystem::path(a.program).lexically_normal() ==
             std::filesystem::path(b.program).lexically_normal() &&
         a.env == b.env;
}

std::vector<std::string> claude_session_args(std::string_view model) {
  return {"-p",
          "--input-format",
          "stream-json",
          "--output-format",
          "stream-json",
          "--verbose",
          "--include-partial-messages",
          "--tools",
          "",
          "--strict-mcp-config",
          "--mcp-config",
          std::string(kMcpConfig),
          "--setting-sources",
          "",
          "--disable-slash-commands",
          "--no-session-persistence",
          "--allowedTools",
          "mcp__c",
          "--permission-mode",
          "default",
          "--model",
          std::string(model)};
}

void set_child_group_hooks(bool (*add)(pid_t), void (*remove)(pid_t)) {
  g_group_add = add;
  g_group_remove = remove;
}

void note_child_group(pid_t group, bool running) {
  if (running) {
    if (auto add = g_group_add.load()) (void)add(group);
  } else if (auto remove = g_group_remove.load()) {
    remove(group);
  }
}

void close_inherited_on_exec() {
  mark_inherited_close_on_exec();
}

ClaudeChild::~ClaudeChild() {
  if (live_models_id) drop_live_claude_models(*live_models_id);
  if (!process) return;
  if (auto remove = g_group_remove.load()) remove(process->pid);
  std::lock_guard lock(process->mu);
  if (process->exited) return;
  // The child leads its own group: whatever it started goes with it.
  (void)::kill(-process->pid, SIGKILL);
  int status = 0;
  while (::waitpid(process->pid, &status, 0) < 0 && errno == EINTR) {
  }
  process->exited = true;
  this->status = status;
}

ClaudeResult<std::unique_ptr<ClaudeChild>> start_claude_child(const ClaudeSettings& settings,
                                                              bool usage_query) {
  platform::SpawnSpec spec;
  spec.program = settings.launch.program;
  spec.env = platform::Environment::of_process();
  scrub_provider_env(spec.env, kKeptCredentials);
  bool own_config = false;
  for (const auto& [name, value] : settings.launch.env) {
    spec.env.set(name, value);
    if (name == "CLAUDE_CONFIG_DIR") own_config = true;
  }
  if (settings.session_args) {
    for (auto& a : claude_session_args(settings.model)) spec.args.push_back(std::move(a));
    for (std::string_view v : kDisableVars) {
      if (usage_query && v == "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC") continue;
      spec.env.set(v, "1");
    }
    spec.env.unset("ANTHROPIC_API_KEY");
    spec.env.unset("ANTHROPIC_AUTH_TOKEN");
  }
  if (own_config) {
    spec.env.unset("CLAUDE_CODE_OAUTH_TOKEN");
    spec.env.unset("CLAUDE_CODE_OAUTH_REFRESH_TOKEN");
  }
  spec.in = platform::Stdio::Pipe;
  spec.out = platform::Stdio::Pipe;
  spec.err = platform::Stdio::Null;
  std::optional<std::pair<platform::UniqueFd, platform::UniqueFd>> capture;
  if (settings.work_dir) capture = open_capture(*settings.work_dir);
  if (capture) {
    spec.err = platform::Stdio::Fd;
    spec.err_fd = capture->first.get();
  }
  // A group of its own, so that the child and whatever it starts end together.
  spec.new_session = true;
  mark_inherited_close_on_exec();
  auto started = platform::spawn(spec);
  if (!started)
    return std::unexpected(claude_error(
        ClaudeFailure::Other,
        fmt::format("`{}` did not start ({}): Claude Code is to be installed and signed in "
                    "\xE2\x80\x94 run `claude` and `/login` there",
                    settings.launch.program, std::strerror(started.error().sys_errno))));
  auto child = std::make_unique<ClaudeChild>();
  child->process = std::make_shared<ai::ChildRecord>(started->pid());
  if (auto add = g_group_add.load()) (void)add(started->pid());
  if (!started->stdin_pipe() || !started->stdout_pipe())
    return std::unexpected(claude_error(ClaudeFailure::Other, "claude: no pipes"));
  child->in = std::move(started->stdin_pipe());
  child->out = std::move(started->stdout_pipe());
  if (capture) {
    child->capture = std::move(capture->second);
    child->work_dir = settings.work_dir;
  }
  child->launch = settings.launch;
  child->account_label = settings.account_label;
  child->model = settings.model;
  child->in_buffer.reserve(65536);
  child->line.reserve(4096);
  child->scratch.reserve(512);
  return child;
}

void drop_claude_child(std::unique_ptr<ClaudeChild>& child) {
  child.reset();
}

void attach_watchdog(ClaudeChild& child, std::shared_ptr<ai::ChildWatchdog> wd) {
  if (wd) ai::register_watchdog_child(*wd, child.process);
  child.watchdog = std::move(wd);
}

ClaudeResult<void> write_claude_line(ClaudeChild& child) {
  child.out_buffer.assign(child.writer.buf);
  child.out_buffer.push_back('\n');
  std::string_view rest = child.out_buffer;
  while (!rest.empty()) {
    ssize_t n = ::write(child.in.get(), rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      if (auto why = explain_child_end(child)) return std::unexpected(std::move(*why));
      return std::unexpected(claude_error(
          ClaudeFailure::Program, fmt::format("claude stopped listening: {}", std::strerror(e))));
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

ClaudeResult<void> read_claude_line(ClaudeChild& child) {
  child.line.clear();
  // What was looked through already holds no line feed: a long line is searched once,
  // not again after every read.
  size_t searched = 0;
  while (true) {
    std::string_view pending(child.in_buffer);
    pending.remove_prefix(child.in_start);
    size_t nl = pending.find('\n', searched);
    if (nl != std::string_view::npos) {
      child.line.assign(pending.substr(0, nl));
      child.in_start += nl + 1;
      ++child.lines_read;
      return {};
    }
    searched = pending.size();
    // Keep the partial line at the front and read more behind it.
    child.in_buffer.erase(0, child.in_start);
    child.in_start = 0;
    size_t have = child.in_buffer.size();
    child.in_buffer.resize(have + 65536);
    ssize_t n = ::read(child.out.get(), child.in_buffer.data() + have, 65536);
    int e = errno;
    child.in_buffer.resize(have + (n > 0 ? static_cast<size_t>(n) : 0));
    if (n < 0 && e == EINTR) continue;
    if (n >= 0 && child.watchdog) ai::note_child_output(*child.watchdog);
    if (n < 0)
      return std::unexpected(
          claude_error(ClaudeFailure::Other, fmt::format("claude: {}", std::strerror(e))));
    if (n == 0) {
      if (!child.in_buffer.empty()) {
        child.line.assign(child.in_buffer);
        child.in_buffer.clear();
        ++child.lines_read;
        return {};
      }
      if (auto why = explain_child_end(child)) return std::unexpected(std::move(*why));
      return std::unexpected(claude_error(ClaudeFailure::Program, "claude closed its output"));
    }
  }
}

std::optional<ClaudeTurnError> explain_child_end(ClaudeChild& child) {
  if (!child.process) return std::nullopt;
  auto status = await_exit(child);
  if (!status) return std::nullopt;
  std::string tail = child.capture ? capture_tail(child.capture.get()) : std::string();
  if (tail.empty())
    return claude_error(ClaudeFailure::Program,
                        fmt::format("claude ended ({}): is it signed in? run `claude`",
                                    platform::wait_status_text(*status)));
  if (child.work_dir) {
    platform::UniqueFd f(::open((*child.work_dir / "stderr").c_str(),
                                O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (f) {
      std::string line = tail + "\n";
      (void)!::write(f.get(), line.data(), line.size());
    }
  }
  std::string text =
      fmt::format("claude ended ({}): {}", platform::wait_status_text(*status), tail);
  auto kind = classify_claude_text(ascii_lower(text)).value_or(ClaudeFailure::Program);
  return claude_error(kind, std::move(text));
}

ClaudeTurnError not_logged_in_failure() {
  return claude_error(ClaudeFailure::SignIn, "claude: Not logged in \xC2\xB7 Please run /login");
}

ClaudeTurnError add_sign_in_hint(const ClaudeSettings& settings, ClaudeTurnError failure) {
  if (failure.kind != ClaudeFailure::SignIn || !settings.sign_in_command) return failure;
  const std::string hint = fmt::format(" \xC2\xB7 sign in again: `{}`", *settings.sign_in_command);
  // A failure remembered already wears it.
  if (failure.text.ends_with(hint)) return failure;
  for (std::string_view phrase : {"Please run /login", "please run /login"})
    for (size_t at; (at = failure.text.find(phrase)) != std::string::npos;)
      failure.text.erase(at, phrase.size());
  constexpr std::string_view kDot = "\xC2\xB7";
  while (!failure.text.empty()) {
    if (failure.text.back() == ' ' || failure.text.back() == '.')
      failure.text.pop_back();
    else if (failure.text.ends_with(kDot))
      failure.text.resize(failure.text.size() - kDot.size());
    else
      break;
  }
  failure.text += hint;
  return failure;
}

ClaudeTurnError word_claude_failure(const ClaudeSettings& settings, ClaudeTurnError failure) {
  failure = add_sign_in_hint(settings, std::move(failure));
  if (failure.kind == ClaudeFailure::Program && settings.upkeep_mode != 2) {
    if (auto v = copy_seen_claude_version()) {
      if (std::optional<std::string> older = claude_too_old_text(*v)) {
        // The turn that refused the old program says so itself: once is enough.
        if (failure.text.find(*older) == std::string::npos)
          failure.text += fmt::format(" \xC2\xB7 {}", *older);
      } else if (*v != kClaudeVersionChecked)
        failure.text +=
            fmt::format(" \xC2\xB7 claude {}, checked against {}", *v, kClaudeVersionChecked);
    }
  }
  if (failure.kind == ClaudeFailure::SignIn) remember_sign_in_failure(settings, failure);
  return failure;
}

std::optional<std::string> copy_seen_claude_version() {
  std::lock_guard lock(seen().mu);
  return seen().version;
}

void note_seen_claude_version(std::string version) {
  std::lock_guard lock(seen().mu);
  if (seen().version != version) seen().version = std::move(version);
}

std::optional<ClaudeTurnError> remembered_sign_in_failure(const ClaudeLaunch& launch) {
  std::lock_guard lock(memory().mu);
  for (auto it = memory().entries.begin(); it != memory().entries.end(); ++it) {
    if (!launch_config_equal(it->launch, launch)) continue;
    // Changed sign-in files may mean a fresh sign-in: try the program again.
    if (!it->paths.empty() && read_file_states(it->paths) != it->states) {
      memory().entries.erase(it);
      return std::nullopt;
    }
    return it->failure;
  }
  return std::nullopt;
}

void remember_sign_in_failure(const ClaudeSettings& settings, const ClaudeTurnError& failure) {
  Remembered r{settings.launch, settings.account_label, failure, settings.watched_paths,
               read_file_states(settings.watched_paths)};
  std::lock_guard lock(memory().mu);
  std::erase_if(memory().entries,
                [&](const Remembered& e) { return launch_config_equal(e.launch, r.launch); });
  memory().entries.push_back(std::move(r));
  // Subagents started from here learn of it through the signed-out list.
  mark_slot_signed_out(settings.account_label, settings.watched_paths);
}

bool forget_stale_sign_in_failure(const ClaudeLaunch& launch) {
  std::lock_guard lock(memory().mu);
  return std::erase_if(memory().entries, [&](const Remembered& e) {
           return launch_config_equal(e.launch, launch) && read_file_states(e.paths) != e.states;
         }) > 0;
}

bool claude_account_signed_out(std::string_view account) {
  std::lock_guard lock(memory().mu);
  std::erase_if(memory().entries, [](const Remembered& e) {
    return !e.paths.empty() && read_file_states(e.paths) != e.states;
  });
  for (const Remembered& e : memory().entries)
    if (e.label == account) return true;
  return std::find(memory().inherited.begin(), memory().inherited.end(), account) !=
         memory().inherited.end();
}

void mark_signed_out_labels(std::string_view labels) {
  std::lock_guard lock(memory().mu);
  std::vector<std::string>& inherited = memory().inherited;
  while (!labels.empty()) {
    size_t nl = labels.find('\n');
    std::string_view l = labels.substr(0, nl);
    if (!l.empty() && std::find(inherited.begin(), inherited.end(), l) == inherited.end())
      inherited.emplace_back(l);
    labels = nl == std::string_view::npos ? std::string_view() : labels.substr(nl + 1);
  }
}

bool label_signed_out(std::string_view label) {
  std::lock_guard lock(memory().mu);
  for (const auto& l : memory().inherited)
    if (l == label) return true;
  return false;
}

void forget_sign_in_failures_of(std::string_view label) {
  std::lock_guard lock(memory().mu);
  std::erase_if(memory().entries, [&](const Remembered& e) { return e.label == label; });
  std::erase(memory().inherited, std::string(label));
}

}  // namespace vx::core::claude_code
