// The session's model backend: one record over five variants (the provider's
// HTTP API, a recorded replay, and the outside programs Claude Code, Muse and
// Antigravity), seen through two interfaces: ModelBackend for turns and
// AuxModelBackend for compaction and run setup. Plus the watchdogs that end a
// silent outside program and the helpers used around the backend.
//
// The record is used by one thread at a time (the thread that runs the turn);
// a cancel flag may be set from any thread. The transports and bridges are
// reached through the narrow interfaces below, implemented by the HTTP session,
// the replay state and the outside-agent bridges.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ai/dialects/devin.h"
#include "ai/dialects/wire.h"
#include "ai/provider_failure.h"
#include "ai/reply/reply.h"
#include "ai/transport/body.h"
#include "ai/transport/http_client.h"
#include "ai/transport/http_error.h"
#include "ai/transport/http_message.h"
#include "json/json.h"
#include "platform/cancel.h"

namespace vx::ai {

using Duration = std::chrono::nanoseconds;
// Receives each piece of an answer (an event payload or a raw piece) as it arrives.
using PayloadSink = FnRef<void(std::string_view)>;

// What the HTTP variant needs of the account's HTTP session.
class HttpTurnTransport {
 public:
  virtual ~HttpTurnTransport() = default;
  virtual Wire wire() const = 0;
  // The session's client: read time-out, first-answer limit, cancel flag, address.
  virtual HttpClient& client() = 0;
  // The header list every request carries.
  virtual std::vector<HttpHeader>& headers() = 0;
  // Sends the body, feeds the sink, retries once after a rejected credential.
  [[nodiscard]] virtual std::expected<void, HttpError> turn_with_refresh(BodyView body,
                                                                         PayloadSink sink) = 0;
  virtual void start_warm_up() = 0;
  // The warm-up ahead of a turn; a transport that keeps no idle connection just warms up.
  virtual void rewarm() { start_warm_up(); }
  virtual void collect_warm_connection() = 0;
  // Connects when the client holds no connection, within the given time.
  [[nodiscard]] virtual std::expected<void, HttpError> ensure_connection(Duration within) = 0;
  virtual void set_session_id(std::string_view id) = 0;
};

// A recorded scenario answering requests in place of the network.
class ReplaySource {
 public:
  virtual ~ReplaySource() = default;
  virtual Wire wire() const = 0;
  // The next recorded answer to the sink, or the replay's failure text.
  [[nodiscard]] virtual std::expected<void, std::string> replay(BodyView body,
                                                                PayloadSink sink) = 0;
};

// The running outside program a bridge registers in a watchdog.
struct ChildRecord {
  explicit ChildRecord(pid_t p) : pid(p) {}
  const pid_t pid;
  std::mutex mu;
  bool exited = false;  // guarded by mu
};

// Shared between the turn's thread, the backend record and one watchdog thread.
struct ChildWatchdog {
  std::mutex mu;
  std::condition_variable wake;  // signalled when done is set
  // Guarded by mu:
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_output = start;  // the child's last line
  std::shared_ptr<ChildRecord> child;
  bool done = false;
  bool fired = false;  // the watchdog killed the child
};

void signal_watchdog_done(ChildWatchdog& wd);
bool watchdog_fired(ChildWatchdog& wd);
// The bridge registers the running child.
void register_watchdog_child(ChildWatchdog& wd, std::shared_ptr<ChildRecord> child);
// The bridge reports each line of the child's output: silence is counted from it.
void note_child_output(ChildWatchdog& wd);

// The watchdog of send_request: kills a child silent for 300 s, or one still
// running 5 s after a cancel was first seen. Returns when done or after a kill.
void child_watchdog(ChildWatchdog& wd, platform::CancelFlag cancel,
                    Duration silence_limit = std::chrono::seconds(300),
                    Duration cancel_grace = std::chrono::seconds(5));
// The watchdog of send_turn: kills a child silent past the time limit.
void deadline_watchdog(ChildWatchdog& wd, Duration limit);

// The Claude Code bridge.
class ClaudeCodeBridge {
 public:
  virtual ~ClaudeCodeBridge() = default;
  // Starts or reuses the program, registers the child in the watchdog, sends
  // the turn and feeds the sink until the turn ends.
  [[nodiscard]] virtual std::expected<void, ProviderFailure> turn(std::string_view body,
                                                                  PayloadSink sink,
                                                                  ChildWatchdog& wd) = 0;
  // Starts the program ahead of the first turn when none runs.
  virtual void start_ahead() = 0;
  // Drops the program's state: the next turn starts it afresh.
  virtual void reset() = 0;
};

// The Muse and Antigravity bridges.
class OutsideAgentBridge {
 public:
  virtual ~OutsideAgentBridge() = default;
  [[nodiscard]] virtual std::expected<void, std::string> turn(std::string_view body,
                                                              std::optional<Duration> limit,
                                                              PayloadSink sink) = 0;
  virtual void set_cancel_flag(platform::CancelFlag flag) = 0;
};

struct HttpApiBackend {
  std::unique_ptr<HttpTurnTransport> session;
};
struct ReplayBackend {
  std::shared_ptr<ReplaySource> replay;
};
struct ClaudeCodeBackend {
  std::unique_ptr<ClaudeCodeBridge> bridge;
  std::optional<platform::CancelFlag> cancel;
  std::shared_ptr<ChildWatchdog> watchdog;  // of the turn in progress
  // How long a cancelled request may keep running before its program is killed.
  Duration cancel_grace = std::chrono::seconds(5);
};
struct MuseBackend {
  std::unique_ptr<OutsideAgentBridge> bridge;
};
struct AgyBackend {
  std::unique_ptr<OutsideAgentBridge> bridge;
  std::optional<Duration> turn_limit;
};

// A failed send before it becomes text.
struct SendFailure {
  enum class Kind : uint8_t { Http, Replay, ClaudeCode, Muse, Agy };
  Kind kind = Kind::Replay;
  HttpError http;           // Http
  ProviderFailure failure;  // ClaudeCode
  std::string text;         // Replay, Muse, Agy
};

[[nodiscard]] std::expected<void, std::string> convert_send_result(
    std::expected<void, SendFailure> outcome);

class ModelBackend {
 public:
  virtual ~ModelBackend() = default;
  virtual Wire backend_wire() const = 0;
  [[nodiscard]] virtual std::expected<void, std::string> send_turn(std::string_view body,
                                                                   Duration limit,
                                                                   PayloadSink sink) = 0;
  // As send_turn, for a body whose long texts are escaped as it is sent; a
  // backend that reads bodies whole is given the joined one.
  [[nodiscard]] virtual std::expected<void, std::string> send_turn_pieces(BodyView body,
                                                                          Duration limit,
                                                                          PayloadSink sink) {
    std::string joined;
    return send_turn(body.whole(joined), limit, sink);
  }
  virtual void set_cancel_flag(platform::CancelFlag flag) = 0;
  virtual void warm_up() = 0;
  virtual void set_first_answer_limit(std::optional<Duration> limit) = 0;
};

class AuxModelBackend {
 public:
  virtual ~AuxModelBackend() = default;
  virtual Wire backend_wire() const = 0;
  [[nodiscard]] virtual std::expected<void, std::string> ensure_connected() = 0;
  virtual void enable_context_management() = 0;
  virtual void set_cancel_flag(platform::CancelFlag flag) = 0;
  virtual void set_session_id(std::string_view id) = 0;
  [[nodiscard]] virtual std::expected<void, std::string> send_request(std::string_view body,
                                                                      PayloadSink sink) = 0;
};

// The backend record. Not thread-safe: one thread at a time.
class BackendRecord final : public ModelBackend, public AuxModelBackend {
 public:
  using Variant =
      std::variant<HttpApiBackend, ReplayBackend, ClaudeCodeBackend, MuseBackend, AgyBackend>;
  explicit BackendRecord(Variant v) : v_(std::move(v)) {}

  Wire backend_wire() const override;
  std::expected<void, std::string> send_turn(std::string_view body, Duration limit,
                                             PayloadSink sink) override;
  // The HTTP session and the replay take the pieces; the outside programs the joined body.
  std::expected<void, std::string> send_turn_pieces(BodyView body, Duration limit,
                                                    PayloadSink sink) override;
  void set_cancel_flag(platform::CancelFlag flag) override;
  void warm_up() override;
  void set_first_answer_limit(std::optional<Duration> limit) override;
  std::expected<void, std::string> ensure_connected() override;
  void enable_context_management() override;
  void set_session_id(std::string_view id) override;
  std::expected<void, std::string> send_request(std::string_view body, PayloadSink sink) override;

  Variant& variant() { return v_; }
  const Variant& variant() const { return v_; }

  // The Devin conversation the turns' requests over this backend belong to:
  // it lasts as long as the backend, and a new backend starts a new one.
  DevinConversation& devin_conversation() { return devin_; }

 private:
  Variant v_;
  DevinConversation devin_;
};

// "PROGRAM said nothing for N s" (claude by default), N the limit rounded to whole seconds.
std::string said_nothing_text(Duration limit, std::string_view program = "claude");

// True for the outside programs (Claude Code, Muse, agy): they reach their services
// themselves, and their failure texts say in their own words what went wrong.
bool is_outside_program(const ModelBackend& backend);

// True for the outside programs and the replay; for HTTP only on https, port
// 443, at the official API host of the wire's provider.
bool is_official_api_host(const BackendRecord& backend);

}  // namespace vx::ai
