// The question dialog: building it, the typed answer's editing, Submit and
// Close, and the start-up occupancy question.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/turn/question.h"
#include "platform/channel.h"
#include "platform/clock.h"
#include "tui/prompts/question_state.h"
#include "tui/prompts/question_window.h"
#include "tui/term/input.h"

namespace vx::tui {

struct App;

[[nodiscard]] QuestionState build_question_state(std::string_view header, std::string_view text,
                                                 const std::vector<core::QuestionOption>& options,
                                                 bool multi, bool required);
[[nodiscard]] InquiryDialog build_question_dialog(std::string id,
                                                  const std::vector<AskedQuestion>& questions,
                                                  std::shared_ptr<QuestionReplies> reply);
[[nodiscard]] QuestionAnswers collect_answers(const std::vector<QuestionState>& questions);

// Text editing of the typed answer; false for a key it does not edit with.
bool inquiry_edit_key(QuestionState& q, KeyEvent key);

// The start-up dialog's keys.
[[nodiscard]] QuestionStep startup_question_key(InquiryDialog& d, KeyEvent key);
// Carries out a step: Submit, Cancel and Close take the dialog down and
// reply; Stay does nothing.
void apply_question_step(App& app, QuestionStep step);

// Opens the start-up question in the slot, replacing what is there: the
// four-option form when a worktree is possible, else retry-or-exit. Returns
// the channel its one reply comes on.
[[nodiscard]] std::shared_ptr<QuestionReplies> open_startup_question(App& app,
                                                                     std::string_view text,
                                                                     bool worktree_possible);
// The typed worktree name of a submitted answer, trimmed; none otherwise.
[[nodiscard]] std::optional<std::string> startup_typed_name(const QuestionReply& reply);
// Says so when the worktree starts from the local HEAD because origin could
// not be fetched.
void show_local_head_note(App& app, bool origin_fetched, bool from_head, platform::MonoTime now);

// The window's view of one question, borrowing its texts.
[[nodiscard]] QuestionStateView question_view(const QuestionState& q);

// The dialog's rows for the frame.
void inquiry_rows(const App& app, std::vector<std::string>& rows);

}  // namespace vx::tui
