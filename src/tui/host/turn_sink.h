// The interface's end of the session worker: what a turn and the worker's
// road tell the interface becomes UiEvents on the interface channel, and the
// engine's questions (a permission, the model's questions) are put on the
// screen and waited for.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "core/permit/state.h"
#include "core/turn/question.h"
#include "core/worker/types.h"
#include "platform/channel.h"
#include "platform/clock.h"
#include "tui/app/event.h"

namespace vx::tui {

using UiEvents = platform::Channel<UiEvent>;

// How many events the interface channel holds before the worker's turn events
// wait for the screen: streamed text folds into the piece still queued, so
// only a burst of other events (tool rows, notices) comes near it.
inline constexpr std::size_t kInterfaceQueueBound = 1024;

// Whether `next`, of a fold run for `reason` or of the turn, is the piece of
// streamed text or thinking that follows `text`: the same kind of the same
// turn or fold, outside any call's own run, with nothing else to show.
[[nodiscard]] bool text_continues(const TurnProgress& text, const core::TurnEvent& next,
                                  core::FoldReason reason = core::FoldReason::Asked);

// Folds `next` into `last`, the event still queued ahead of it, when it
// continues that event's text: the screen then takes one event for a run of
// pieces. False when it does not, and `next` is left as it was.
bool fold_queued_text(UiEvent& last, UiEvent& next);

// The interface event of one worker event, or none for what this interface
// does not show yet (context figures, catalogue refreshes, fold summaries).
// A wait's TurnEvent carries the wait left in wait_ms (0: not known) and, in
// `failed`, whether a usage limit makes it; `now_ms` is the wall clock in
// Unix milliseconds. Fold events keep their own kinds.
[[nodiscard]] std::optional<UiEvent> ui_event_of(core::UiEvent event, uint64_t now_ms);

// The worker's answers to commands that the interface has no window for
// yet: their text as a notice (a shell command's output with its status),
// the schedules' tick as a tick.
[[nodiscard]] std::optional<UiEvent> worker_reply_event(core::UiEvent event);

// The worker's channel to the screen. Sending fails once the interface has
// closed its channel; the worker then stops.
class InterfaceLink final : public core::UiChannel {
 public:
  InterfaceLink(std::shared_ptr<UiEvents> ui, const platform::Clock& clock)
      : ui_(std::move(ui)), clock_(clock) {}
  bool send(core::UiEvent event) override;
  // A piece of streamed text joins the piece still queued under the
  // channel's lock; an event is built only for a piece that starts a run.
  bool send_turn_event(const core::TurnEvent& event) override;
  // A question of the road (a switch to confirm): one question whose
  // options the person picks from; none when nobody answered.
  std::optional<size_t> ask(const core::ScreenQuestion& question) override;

 private:
  std::shared_ptr<UiEvents> ui_;
  const platform::Clock& clock_;
};

// The permission prompt, asked on the screen. Blocks the asking thread until
// the person answers; an interface that is gone, or drops the question,
// refuses the call.
class InterfacePermissionAsker final : public core::permit::PermissionAsker {
 public:
  explicit InterfacePermissionAsker(std::shared_ptr<UiEvents> ui) : ui_(std::move(ui)) {}
  core::permit::PermissionAnswer ask(const core::permit::PermissionAsk& question) override;
  bool has_human() override { return true; }
  // A question taken back while the prompt is open closes it: the App drops the prompt.
  core::permit::PermissionAnswer ask_unless(const core::permit::PermissionAsk& question,
                                            const std::function<bool()>& withdrawn) override;

 private:
  std::shared_ptr<UiEvents> ui_;
};

// The question tool's asker: the model's questions in the question dialog. `keep`: the
// question outlives the turn (a workflow's step asks between turns), so a turn's end does
// not take it back.
class InterfaceQuestionAsker final : public core::QuestionAsker {
 public:
  explicit InterfaceQuestionAsker(std::shared_ptr<UiEvents> ui, bool keep = false)
      : ui_(std::move(ui)), keep_(keep) {}
  core::AskOutcome ask(const std::vector<core::Question>& questions,
                       const std::function<bool()>& cancelled) override;

 private:
  std::shared_ptr<UiEvents> ui_;
  bool keep_ = false;
};

}  // namespace vx::tui
