// The offer to walk on with the workflow run a continued session left unfinished: a thread
// of its own reads the session's newest unfinished run record, puts the question in the
// question dialog and, on "Continue", walks the run on. Also the link that brings the runs'
// news to the interface channel.
#pragma once

#include <atomic>
#include <memory>
#include <optional>

#include "platform/thread.h"
#include "tui/workflow/state.h"
#include "tui/host/turn_sink.h"

namespace vx::tui {

// The runner's news reaches the interface as WorkflowNews events, the planner's answers as
// WorkflowPlanned (through `plan_here`, set here); a send after the
// interface has gone is dropped.
void connect_workflow_news(WorkflowControl& control, const std::shared_ptr<UiEvents>& ui);

// Owns the offer's thread ("vx-wf-offer"): the destructor withdraws an unanswered question
// and joins it. Thread-compatible: made and destroyed on the interface's host thread.
class WorkflowOffer {
 public:
  WorkflowOffer(WorkflowControl control, std::shared_ptr<UiEvents> ui);
  ~WorkflowOffer();
  WorkflowOffer(const WorkflowOffer&) = delete;
  WorkflowOffer& operator=(const WorkflowOffer&) = delete;

 private:
  std::shared_ptr<std::atomic<bool>> leaving_ = std::make_shared<std::atomic<bool>>(false);
  std::optional<platform::Thread> thread_;
};

// The question the offer puts: "This session left the workflow `demo` unfinished: …".
[[nodiscard]] std::string workflow_offer_text(const UnfinishedRun& run);

}  // namespace vx::tui
