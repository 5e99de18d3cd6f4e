// Folding a long conversation: everything but its newest messages is replaced
// by a summary that a model writes, asked of the configured compactor first and
// of the session's own model second, on smaller copies when the whole does not
// fit. The fold is recorded in the session log before the history changes; on
// any failure the history stays as it was.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ai/message.h"
#include "core/agent_session.h"
#include "core/turn/fold_writer.h"
#include "core/turn/event.h"

namespace vx::core {

enum class FoldReason : uint8_t { Asked = 0, BeforeMessage = 1, Overflow = 2, MidTurn = 3 };

// The session's compactor: the role's text ("model@account") and the connector
// that, given it and the session's account, yields the compactor.
struct CompactorConnection {
  std::string role;
  std::function<std::expected<std::unique_ptr<FoldWriter>, std::string>(std::string_view role,
                                                                        std::string_view account)>
      connect;
};

// What a fold needs of the session log. Each failure is a whole sentence.
class FoldRecorder {
 public:
  virtual ~FoldRecorder() = default;
  // Fails while the session's earlier records are still unread.
  [[nodiscard]] virtual std::expected<void, std::string> check_history_loaded() = 0;
  // Brings the log up to date with the history as it stands before the fold.
  [[nodiscard]] virtual std::expected<void, std::string> sync_history(
      std::span<const ai::Message> history) = 0;
  // Appends the "compact" record durably (summary, kept messages, todo items,
  // goal, schedules, model and effort); on success the recorder's view of the
  // log starts afresh from the new history.
  [[nodiscard]] virtual std::expected<void, std::string> append_compact(
      std::string_view summary, std::span<const ai::Message> kept) = 0;
  // Queues the summary request's log record in the session journal.
  [[nodiscard]] virtual std::expected<void, std::string> queue_request_record(
      const TurnEvent& event) = 0;
};

struct FoldResult {
  std::string summary;
  std::vector<ai::Message> history;  // a copy of what the session now holds
  size_t folded = 0;                 // old messages folded into the summary
  bool trimmed = false;              // written from a trimmed copy
};

// The newest 32,768 estimated bytes of a conversation stay word for word.
inline constexpr uint64_t kKeptTailBytes = 32768;

extern const std::string_view kDefaultFoldInstruction;

// The default instruction, or with the person's words: "{} Above all keep what
// the person asks the summary to keep: {}".
std::string fold_instruction(std::optional<std::string_view> words);

[[nodiscard]] std::expected<FoldResult, std::string> compact_history(
    AgentSession& s, FoldWriter& session_model, std::string_view instruction,
    FoldRecorder* recorder, const TurnEventSink& sink,
    const CompactorConnection* compactor = nullptr);

// Where the kept tail begins: the earliest person message without tool
// results within the newest 32,768 estimated bytes (never the first message);
// the history's size when everything is folded.
size_t kept_tail_start(std::span<const ai::Message> history);

// The messages without thinking blocks and without messages left empty.
std::vector<ai::Message> drop_thinking_blocks(std::span<const ai::Message> messages);

// A copy without thinking (server text kept as plain text) and without
// attachment data, whose long tool results are shortened to their first line,
// oldest first, until its estimate is at most the target.
std::vector<ai::Message> trimmed_history_copy(std::span<const ai::Message> messages,
                                              uint64_t target);

// Replaces the history with a folded one: id-less tool uses get ids and the
// results that follow take them, the folded person messages are counted, the
// pending notes are emptied.
void install_folded_history(AgentSession& s, std::vector<ai::Message> history, size_t folded);

// The line that tells the person how a fold in the middle of a turn went;
// `percent` is the window's fill, none when the window overflowed.
std::string describe_compaction(std::optional<uint64_t> percent,
                                const std::expected<FoldResult, std::string>& outcome);

// The fold's events as the interactive worker passes them on, tagged with why
// the fold runs and its figure (the window's fill in percent, or 0).
using FoldProgressSink = std::function<void(FoldReason reason, uint64_t figure, const TurnEvent&)>;

// The interactive worker's fold: without a backend its reason is the error;
// otherwise the session's pending notes move to the front of the worker's
// note queue (the worker gives them back at its next turn), and the history is
// folded with the default instruction or the person's words added to it. The
// cancel flag is left as it is: a stop given since the person's message was
// sent stops the fold before it and the turn.
[[nodiscard]] std::expected<FoldResult, std::string> compact_with_prompt(
    AgentSession& s, std::expected<FoldWriter*, std::string> backend, FoldRecorder* recorder,
    std::deque<std::string>& worker_notes, std::optional<std::string_view> words, FoldReason reason,
    uint64_t figure, const FoldProgressSink& progress,
    const CompactorConnection* compactor = nullptr);

}  // namespace vx::core
