#include "tui/host/pane_askers.h"

#include "core/zarbo.h"

namespace vx::tui {

core::permit::PermissionAnswer PaneWaitingPermissionAsker::ask(
    const core::permit::PermissionAsk& question) {
  const core::PaneWait waiting(slot_, 0);
  return inner_->ask(question);
}

core::permit::PermissionAnswer PaneWaitingPermissionAsker::ask_unless(
    const core::permit::PermissionAsk& question, const std::function<bool()>& withdrawn) {
  const core::PaneWait waiting(slot_, 0);
  return inner_->ask_unless(question, withdrawn);
}

core::AskOutcome PaneWaitingQuestionAsker::ask(const std::vector<core::Question>& questions,
                                               const std::function<bool()>& cancelled) {
  const core::PaneWait waiting(slot_, 1);
  return inner_->ask(questions, cancelled);
}

}  // namespace vx::tui
