// The Claude Code backend's turns: one `claude` child per backend, kept across turns while
// each request continues its conversation, handed the whole conversation when it is fresh,
// its reply relayed as Anthropic stream events and its calls of our tools answered through
// the in-protocol tool server "c".
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ai/backend.h"
#include "core/claude_code/child.h"
#include "platform/cancel.h"

namespace vx::core::claude_code {

// The parts of a request the bridge reads; views into the request text.
struct ClaudeRequest {
  std::string_view model;  // string token as written
  bool fast = false;
  std::string_view tools_text;
  std::string_view system_text;  // raw string token or first text of the array
  std::vector<std::string_view> messages;
  std::string_view effort;
};
[[nodiscard]] ClaudeResult<ClaudeRequest> parse_claude_request(std::string_view text);

// The hand-over record of every message but the last (and the last too when it holds tool
// results), as one text.
[[nodiscard]] ClaudeResult<std::string> handover_record(
    const std::vector<std::string_view>& messages, bool with_last);

// Reads the child's lines until the control response of `id`, answering its own requests
// meanwhile; the response's body (copied) when wanted.
[[nodiscard]] ClaudeResult<std::string> await_control_response(ClaudeChild& child,
                                                               std::string_view id, bool want_body);

// Writes the `initialize` control request (id "init"), with the system prompt when given.
[[nodiscard]] ClaudeResult<void> send_initialize(ClaudeChild& child,
                                                 const std::optional<std::string>& prompt);
// The account part of an `initialize` answer; empty texts where it says nothing.
struct InitAccount {
  std::string email, organization, subscription, token_source, api_key_source;
};
[[nodiscard]] InitAccount read_init_account(std::string_view answer);
// A failure when the account would bill an API key, is signed out, or is another one.
[[nodiscard]] std::optional<ClaudeTurnError> check_init_account(
    const InitAccount& a, const std::optional<std::string>& expected);

// Where a learned context window is recorded.
using WindowRecorder = std::function<void(std::string model, uint64_t window)>;

// A waiting upkeep notice, shared with the detached upkeep thread.
struct UpkeepNotice {
  std::mutex mu;
  std::condition_variable done;
  std::optional<std::string> text;
  bool running = false;  // the thread has yet to leave its notice
};

class ClaudeBridge final : public ai::ClaudeCodeBridge {
 public:
  explicit ClaudeBridge(ClaudeSettings settings, bool share_child = false);
  ~ClaudeBridge() override;

  std::expected<void, ai::ProviderFailure> turn(std::string_view body, ai::PayloadSink sink,
                                                ai::ChildWatchdog& wd) override;
  void start_ahead() override;
  void reset() override;
  void set_cancel_flag(platform::CancelFlag flag) { cancel_ = flag; }
  // The session the next turns belong to; a child holding another session's conversation
  // is not continued.
  void set_session(std::string_view id) { session_.assign(id); }

  void set_window_recorder(WindowRecorder r) { record_window_ = std::move(r); }
  // The notice the upkeep left, taken out. An upkeep still at work is waited for a
  // little: a one-shot run's last turn is the only one there is to tell.
  [[nodiscard]] std::optional<std::string> take_upkeep_notice();
  const ClaudeSettings& settings() const { return settings_; }

 private:
  ClaudeResult<void> run(std::string_view body, ai::PayloadSink sink,
                         std::shared_ptr<ai::ChildWatchdog> wd);
  // The spare, else a new child, given the whole conversation.
  ClaudeResult<void> take_fresh_child(const ClaudeRequest& request,
                                      const std::shared_ptr<ai::ChildWatchdog>& wd);
  // Reads the reply to the request from the child in use.
  ClaudeResult<void> reply_of(const ClaudeRequest& request, ai::PayloadSink sink);
  void start_upkeep();

  ClaudeSettings settings_;
  bool share_child_ = false;
  bool upkeep_started_ = false;
  uint32_t good_turns_ = 0;
  std::unique_ptr<ClaudeChild> child_, spare_;
  std::optional<platform::CancelFlag> cancel_;
  std::string session_;
  WindowRecorder record_window_;
  std::shared_ptr<UpkeepNotice> notice_ = std::make_shared<UpkeepNotice>();
};

// Hands a Claude Code backend's bridge the turn's cancel flag; nothing for other backends.
void set_bridge_cancel_flag(ai::ModelBackend& backend, platform::CancelFlag flag);
// Tells a Claude Code backend's bridge the session of its turns; nothing for other backends.
void set_bridge_session(ai::ModelBackend& backend, std::string_view session_id);
// The credential refresh of a Claude Code backend: drops the sign-in failure remembered for
// its launch when the sign-in files changed since; true when one was dropped.
bool refresh_claude_sign_in(ai::ModelBackend& backend);
// The upkeep notice a Claude Code backend left, taken out; none for other backends.
[[nodiscard]] std::optional<std::string> take_upkeep_notice(ai::ModelBackend& backend);

// The notice "claude NEW (was OLD)" (with ", checked against …" unless NEW is the checked
// release), or none on a first run or when nothing changed; "seen" is updated.
std::optional<std::string> claude_upkeep(const std::filesystem::path& work_dir,
                                         const std::string& version);

// Takes the parked child when its launch equals this one; ends it otherwise.
[[nodiscard]] std::unique_ptr<ClaudeChild> take_parked_child(const ClaudeLaunch& launch);
void park_child(std::unique_ptr<ClaudeChild> child);
// Ends a parked child (at exit).
void end_parked_child();

}  // namespace vx::core::claude_code
