// The offer asks through the same question dialog the model's questions use, so that it
// waits its turn behind anything already open.
#include "tui/workflow/offer.h"

#include <fmt/format.h>

#include "core/lang/lang.h"

namespace vx::tui {

void connect_workflow_news(WorkflowControl& control, const std::shared_ptr<UiEvents>& ui) {
  if (control.plan)
    control.plan_here = [plan = control.plan, weak = std::weak_ptr<UiEvents>(ui)](
                            std::string task, std::string model,
                            std::optional<ai::EffortLevel> effort) {
      return plan(task, std::move(model), effort,
                  [weak, task](std::expected<core::workflow::WorkflowPlan, std::string> planned) {
                    if (auto events = weak.lock())
                      (void)events->send(WorkflowPlanned{task, std::move(planned)});
                  });
    };
  if (control.questions) control.questions(std::make_shared<InterfaceQuestionAsker>(ui, true));
  if (!control.watch) return;
  control.watch([weak = std::weak_ptr<UiEvents>(ui)](const core::workflow::RunNews& news) {
    if (auto events = weak.lock()) (void)events->send(WorkflowNews{news});
  });
}

std::string workflow_offer_text(const UnfinishedRun& run) {
  return fmt::format(
      fmt::runtime(core::translate("This session left the workflow `{}` unfinished: {} of {} "
                                   "steps done. Walk on from the first unfinished step?")),
      run.name, run.done, run.steps);
}

WorkflowOffer::WorkflowOffer(WorkflowControl control, std::shared_ptr<UiEvents> ui) {
  if (!control.unfinished || !control.walk_on) return;
  auto body = [control = std::move(control), ui = std::move(ui), leaving = leaving_] {
    const auto run = control.unfinished();
    if (!run || leaving->load()) return;
    core::Question q;
    q.header = "workflow";
    q.question = workflow_offer_text(*run);
    q.options = {{std::string(core::translate("Continue")),
                  std::string(core::translate("what was done stays done"))},
                 {std::string(core::translate("Not now")), {}}};
    InterfaceQuestionAsker asker(ui);
    const core::AskOutcome answer = asker.ask({q}, [&] { return leaving->load(); });
    if (answer.kind != core::AskOutcomeKind::Answered || answer.answers.empty() ||
        answer.answers[0].marked != 1 || leaving->load())
      return;
    auto label = control.walk_on();
    if (!label) {
      (void)ui->send(Notice{label.error()});
      return;
    }
    (void)ui->send(
        Notice{fmt::format(fmt::runtime(core::translate(
                               "{} runs as {}: its summary and result come here when it ends")),
                           run->name, *label)});
  };
  if (auto t = platform::Thread::start("vx-wf-offer", 0, std::move(body)))
    thread_.emplace(std::move(*t));
}

WorkflowOffer::~WorkflowOffer() {
  leaving_->store(true);
  if (thread_) thread_->join();
}

}  // namespace vx::tui
