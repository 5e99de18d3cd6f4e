// A closed reply channel is the asker's sign that nobody waits for the answer any more.
#include "tui/prompts/withdrawn_prompts.h"

#include <algorithm>

#include "core/lang/lang.h"
#include "tui/prompts/consent.h"
#include "tui/transcript/rows.h"

namespace vx::tui {

namespace {

bool withdrawn(const ConsentRequest& r) {
  return r.reply && r.reply->closed();
}

}  // namespace

void drop_withdrawn_prompts(App& app) {
  const bool open = app.prompts.consent && withdrawn(app.prompts.consent->request);
  const size_t before = app.prompts.consent_waiting.size();
  std::erase_if(app.prompts.consent_waiting, withdrawn);
  if (!open && before == app.prompts.consent_waiting.size()) return;
  if (open) {
    app.prompts.consent.reset();
    open_next_queued_prompt(app);
  }
  push_notice(app,
              core::translate("a question was taken back: the subagent that asked has stopped"));
}

}  // namespace vx::tui
