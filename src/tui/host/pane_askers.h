// The engine's askers as the pane status sees them: while a permission
// prompt or the model's questions wait for the person, the status slot reads
// blocked, so that a multiplexer's pane and the peers' record say so.
#pragma once

#include <memory>

#include "core/permit/state.h"
#include "core/turn/question.h"
#include "core/worker/types.h"

namespace vx::tui {

// Waits for a decision: blocked "awaiting your decision" meanwhile.
class PaneWaitingPermissionAsker final : public core::permit::PermissionAsker {
 public:
  PaneWaitingPermissionAsker(std::unique_ptr<core::permit::PermissionAsker> inner,
                             std::shared_ptr<core::PaneStatus> slot)
      : inner_(std::move(inner)), slot_(std::move(slot)) {}
  core::permit::PermissionAnswer ask(const core::permit::PermissionAsk& question) override;
  bool has_human() override { return inner_->has_human(); }
  core::permit::PermissionAnswer ask_unless(const core::permit::PermissionAsk& question,
                                            const std::function<bool()>& withdrawn) override;

 private:
  std::unique_ptr<core::permit::PermissionAsker> inner_;
  std::shared_ptr<core::PaneStatus> slot_;
};

// Waits for answers: blocked "awaiting your answer" meanwhile.
class PaneWaitingQuestionAsker final : public core::QuestionAsker {
 public:
  PaneWaitingQuestionAsker(std::shared_ptr<core::QuestionAsker> inner,
                           std::shared_ptr<core::PaneStatus> slot)
      : inner_(std::move(inner)), slot_(std::move(slot)) {}
  core::AskOutcome ask(const std::vector<core::Question>& questions,
                       const std::function<bool()>& cancelled) override;

 private:
  std::shared_ptr<core::QuestionAsker> inner_;
  std::shared_ptr<core::PaneStatus> slot_;
};

}  // namespace vx::tui
