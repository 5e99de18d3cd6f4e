// One running `claude` child: how it is started (command line, environment, standard error
// into an unnamed capture file), the pipes and buffers through which it is spoken to, how
// it is ended, and how its end and every Claude Code failure are worded for the person.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ai/backend.h"
#include "core/claude_code/protocol.h"
#include "json/jsonw.h"
#include "platform/unique_fd.h"

namespace vx::core::claude_code {

// How a child is started; children are interchangeable when their launches are equal.
struct ClaudeLaunch {
  std::string program;
  std::vector<std::pair<std::string, std::string>> env;
};
[[nodiscard]] bool launch_config_equal(const ClaudeLaunch& a, const ClaudeLaunch& b);

// What a start needs of the backend.
struct ClaudeSettings {
  ClaudeLaunch launch;
  std::string model;
  // The session arguments and the DISABLE environment; claude_code_settings sets it for
  // every backend it builds, so only a bare launch goes without them.
  bool session_args = false;
  std::string account_label = "claude-code";
  std::vector<std::string> watched_paths;
  std::optional<std::string> sign_in_command;
  std::optional<std::string> expected_email;
  std::optional<std::filesystem::path> work_dir;
  // Where the models and a learned context window of the account are kept.
  std::optional<std::filesystem::path> catalog_dir;
  uint8_t upkeep_mode = 0;  // 1: note a new version after a turn; 2: no version hint
};

struct PendingCall {
  std::string tool_use_id;  // raw, escapes not decoded
  std::string request_id;
  std::string rpc_id;  // raw JSON
};

struct ClaudeChild {
  ClaudeLaunch launch;
  std::shared_ptr<ai::ChildRecord> process;
  int status = 0;  // the wait status once process->exited
  platform::UniqueFd in, out;
  platform::UniqueFd capture;  // the unnamed file holding its standard error
  std::optional<std::filesystem::path> work_dir;
  std::string in_buffer;  // bytes read from stdout, not yet handed out
  size_t in_start = 0;
  std::string line;  // the line being read
  json::JsonWriter writer;
  std::string out_buffer;
  std::string scratch;
  std::string model, effort;
  bool fast_mode = false;
  std::string system_text, tools_text;
  std::vector<PendingCall> pending_calls;
  struct ErrorInfo {
    std::string error, api_error;
    std::optional<uint16_t> status;
  } error_info;
  std::optional<ClaudeRateLimit> rate_limit;  // the last reading; nothing shows it yet
  std::optional<std::pair<std::string, uint64_t>> learned_window;
  std::vector<std::pair<std::string, uint64_t>> known_windows;
  uint32_t messages_seen = 0;
  uint32_t request_counter = 0;
  uint64_t lines_read = 0;  // every line handed out by read_claude_line
  bool conversation_begun = false;
  bool result_outstanding = false;
  bool interrupted = false;
  bool own_tool_seen = false;
  bool thinking_in_message = false;
  std::shared_ptr<ai::ChildWatchdog> watchdog;
  std::string account_label;
  std::string session;                     // the session whose conversation it holds
  std::optional<uint64_t> live_models_id;  // its entry among the running children's lists

  ClaudeChild() = default;
  ClaudeChild(const ClaudeChild&) = delete;
  ClaudeChild& operator=(const ClaudeChild&) = delete;
  ~ClaudeChild();
  std::string next_request_id() { return "q" + std::to_string(++request_counter); }
};

// The session arguments a session child gets, in their order.
[[nodiscard]] std::vector<std::string> claude_session_args(std::string_view model);

// Where the process groups of running children are listed, so that a program ended at once
// (a second Ctrl+C) still ends them. Set by the front end; thread-safe callbacks.
void set_child_group_hooks(bool (*add)(pid_t), void (*remove)(pid_t));
// Lists (running) or unlists the process group of an outside program started here, the
// other bridges' children too.
void note_child_group(pid_t group, bool running);
// Marks every descriptor this process inherited close-on-exec, so that an outside program
// gets only the three standard ones.
void close_inherited_on_exec();

[[nodiscard]] ClaudeResult<std::unique_ptr<ClaudeChild>> start_claude_child(
    const ClaudeSettings& settings, bool usage_query = false);
// Kills (the whole group) and reaps the child, closes its pipes and capture.
void drop_claude_child(std::unique_ptr<ClaudeChild>& child);

// Attaches the watchdog: every line read counts as a sign of life, and a silent child can
// be killed from its thread.
void attach_watchdog(ClaudeChild& child, std::shared_ptr<ai::ChildWatchdog> wd);

// Writes the line composed in the child's writer, and a line feed.
[[nodiscard]] ClaudeResult<void> write_claude_line(ClaudeChild& child);
// Reads the next line (without its line feed) into child.line.
[[nodiscard]] ClaudeResult<void> read_claude_line(ClaudeChild& child);
// The child's exit and the tail of its standard error, when it exited within ~200 ms.
[[nodiscard]] std::optional<ClaudeTurnError> explain_child_end(ClaudeChild& child);

// The final wording: the sign-in hint, the version note of a Program failure; a SignIn
// failure is remembered for the launch.
[[nodiscard]] ClaudeTurnError word_claude_failure(const ClaudeSettings& settings,
                                                  ClaudeTurnError failure);
[[nodiscard]] ClaudeTurnError add_sign_in_hint(const ClaudeSettings& settings,
                                               ClaudeTurnError failure);

// The process-wide last version reported by any child.
[[nodiscard]] std::optional<std::string> copy_seen_claude_version();
void note_seen_claude_version(std::string version);

// Remembered sign-in failures, by launch, until a watched file changes.
[[nodiscard]] std::optional<ClaudeTurnError> remembered_sign_in_failure(const ClaudeLaunch& launch);
void remember_sign_in_failure(const ClaudeSettings& settings, const ClaudeTurnError& failure);
// Drops the failure of the launch when its watched files changed; true when one was dropped.
bool forget_stale_sign_in_failure(const ClaudeLaunch& launch);
// Whether the account is known to be signed out: a failure remembered for its label that no
// change of its files has made stale, or a label the parent process handed down.
[[nodiscard]] bool claude_account_signed_out(std::string_view account);
// Reads VEXMOOR_CLAUDE_SIGNED_OUT's labels (line feeds between them).
void mark_signed_out_labels(std::string_view labels);
// True when the label was handed down as signed out by the parent process.
[[nodiscard]] bool label_signed_out(std::string_view label);
// Drops every failure remembered for the label: a fresh sign-in of it.
void forget_sign_in_failures_of(std::string_view label);

// "claude: Not logged in · Please run /login", kind SignIn.
[[nodiscard]] ClaudeTurnError not_logged_in_failure();

}  // namespace vx::core::claude_code
