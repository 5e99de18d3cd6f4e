// The App's share for the main screen's key services: the steering words'
// shared boxes, the double Esc, Enter to continue, the two-step usage reset
// and the running fold.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/attach.h"
#include "core/goal/goal.h"
#include "core/limits/limits_switch.h"
#include "core/turn/compaction.h"
#include "platform/clock.h"

namespace vx::core {
struct TurnQueue;
struct QueuedAttachments;
}  // namespace vx::core

namespace vx::tui {

// Why the last turn stopped short, for Enter on an empty input.
enum class ContinueMarker : std::uint8_t {
  OutputLimit = 0,
  StepLimit = 1,
  TodoOpen = 2,
  Nothing = 3,
};

struct KeyServiceState {
  // Shared with the running turn: the steering texts it has not taken yet,
  // and their attachments, both under the texts' mutex.
  std::shared_ptr<core::TurnQueue> steering_box;
  std::shared_ptr<core::QueuedAttachments> steering_attachments;
  // The attachments of each of the App's steering texts, in the same order.
  std::vector<std::vector<core::Attachment>> steer_attachments;
  // How many of the first steering texts the turn has taken: they stay under
  // the input until the turn ends, and can no longer be taken back.
  std::size_t steer_taken = 0;
  // The last lone Esc at rest: a second one soon after opens the rewind.
  std::optional<platform::MonoTime> last_esc;
  ContinueMarker continue_marker = ContinueMarker::Nothing;
  // `/usage reset` asks twice: the account warned about and until when the
  // second ask counts.
  std::optional<std::string> reset_account;
  platform::MonoTime reset_deadline{};
  // The account whose limit reset the person asked for, until the session
  // loop's job takes it.
  std::optional<std::string> reset_asked;
  // The ceilings `/goal limit` set while no goal was: the next goal's.
  std::optional<core::GoalCeilings> pending_ceilings;
  // The check `/goal check` set while no goal was: the next goal's.
  std::optional<std::string> pending_check;
  // A fold of the history runs (asked for with /compact or started by the
  // worker): the row that stands for it under the input, and what its end
  // notice needs (when it began, the context before it).
  bool fold_running = false;
  platform::MonoTime fold_started{};
  std::uint64_t fold_tokens_before = 0;  // 0: not known
  std::string fold_text;                 // the row's words, "folding the history …"
  // The session's `clear_tools` as the worker is to hear it next.
  std::optional<std::uint64_t> clear_tools;
  // `/context window N` for the session's model: the next turns ask for it.
  std::optional<std::uint64_t> window_tokens;
  // The session's `compact_at` or `[windows]` changed while the session ran:
  // the worker, which worked its folds out from the settings it started with,
  // is given the figures worked out here with every turn from then on.
  bool window_settings_changed = false;
  // A `clear_tools` value the worker has not been given yet.
  bool clear_tools_unsent = false;
  // The follow-ups switch as the worker last heard it (2: not yet told).
  std::uint8_t follow_ups_sent = 2;
  // The fallback chain and the limits switch's configuration as the worker
  // last heard them; the worker starts with no configuration to switch by.
  std::vector<std::string> fallback_sent;
  core::SwitchConfig switch_sent;
  // The command time limit or the tool output ceiling changed in the
  // session's settings: the next turn hands them to the worker.
  bool run_settings_unsent = false;
};

}  // namespace vx::tui
