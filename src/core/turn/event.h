// The progress events of a turn, as every front end receives them through its
// sink. One flat record: each kind reads only its own fields.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ai/message.h"
#include "ai/money/limits.h"
#include "ai/money/usage.h"
#include "ai/reply/reply.h"

namespace vx::core {

namespace session {
struct Signature;
}

enum class TurnEventKind : uint8_t {
  Meta = 0,  // the turn started, or a reply's meta arrived
  Text = 1,
  Thinking = 2,
  ToolStart = 3,
  ToolDone = 4,
  StepEnd = 5,
  Budget = 6,
  Nested = 7,
  Permission = 8,
  Check = 9,
  Steered = 10,
  Retry = 11,
  Wait = 12,
  Todo = 13,
  Peer = 14,
  Harness = 15,
  LogRecord = 16,
  Signature = 17,
  FoldStart = 18,
  FoldProgress = 19,
  FoldUsage = 20,
  FoldRecord = 21,
};

//   Text, Thinking, Harness, Steered: text
//   StepEnd:  stop, usage
//   Retry:    attempt, of, wait_ms, text (why)
//   FoldStart: attempt (the trimmed flag)
//   FoldUsage: usage
//   FoldRecord: signature (the summary request's spend record)
//   ToolStart: id, name, text (the arguments)
//   ToolDone:  id, name, failed, wait_ms (time taken), text (reason), detail (whole result)
//   LogRecord: history (a view, valid only during the sink call); or, while a
//             step's calls run, results (a view of the step's results known so
//             far, in message order) answering history message results_at - 1
//   Budget:   budget (what the backend's last answer said of its rate limits)
struct TurnEvent {
  TurnEventKind kind = TurnEventKind::Meta;
  std::string text;
  uint32_t attempt = 0;
  uint32_t of = 0;
  uint64_t wait_ms = 0;
  ai::StopReason stop = ai::StopReason::None;
  ai::Usage usage;
  std::string id;
  std::string name;
  std::string detail;
  bool failed = false;
  const std::vector<ai::Message>* history = nullptr;
  std::span<const ai::ContentItem> results;
  size_t results_at = 0;
  std::shared_ptr<const session::Signature> signature;
  // ToolDone: the cost a tool reported and whether it is partial, the number
  // of lines of a successful output and its first three lines.
  std::optional<uint64_t> cost;
  bool cost_partial = false;
  uint32_t lines = 0;
  std::string preview;
  // ToolDone: lines of the output its text leaves out (a cut command's middle), which
  // `lines` counts.
  uint64_t lines_left_out = 0;
  // Permission: text is the call's one-line label, failed means refused;
  // the deciding party's word, the reason, and the checker's text if any.
  std::string decided_by;
  std::string reason;
  std::optional<std::string> checker;
  // Permission, refused by the person over the checker's refusal: the
  // checker's reason, which names its domain.
  std::string checker_reason;
  // Permission, refused: the rule that would let such a call through, when
  // one may be offered.
  std::optional<std::string> offered_rule;
  // Nested: the event of a provider's own run for the call named by id.
  std::shared_ptr<const TurnEvent> inner;
  ai::RateLimitHeaders budget;

  static TurnEvent notice(TurnEventKind kind, std::string text) {
    TurnEvent e;
    e.kind = kind;
    e.text = std::move(text);
    return e;
  }
  static TurnEvent retry(uint32_t attempt, uint32_t of, uint64_t wait_ms, std::string why) {
    TurnEvent e = notice(TurnEventKind::Retry, std::move(why));
    e.attempt = attempt;
    e.of = of;
    e.wait_ms = wait_ms;
    return e;
  }
  static TurnEvent step_end(ai::StopReason stop, const ai::Usage& usage) {
    TurnEvent e;
    e.kind = TurnEventKind::StepEnd;
    e.stop = stop;
    e.usage = usage;
    return e;
  }
};

// The front end's callback; called on the turn's thread, synchronously.
using TurnEventSink = std::function<void(const TurnEvent&)>;

}  // namespace vx::core
