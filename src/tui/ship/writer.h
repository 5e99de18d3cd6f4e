// The writer of `/ship`'s drafts: one errand thread per draft asks the
// drafting model for the commit message or the pull request's text and
// sends the answer back to the interface.
#pragma once

#include <memory>

#include "tui/ship/state.h"
#include "tui/side/question.h"
#include "tui/host/turn_sink.h"

namespace vx::tui {

// The App's draft starter; `backend` builds the model's backend on the
// interface thread, and the errand thread owns it. The answer is a ServiceJobDone of kind
// `kShipDraftErrand` whose stamp is the draft's number: its text, or the
// failure's sentence.
[[nodiscard]] DraftStarter ship_draft_starter(std::weak_ptr<UiEvents> ui,
                                              SideBackendFactory backend);

}  // namespace vx::tui
