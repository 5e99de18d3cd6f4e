// Work that ended in the background is announced in the transcript, so that
// the person learns of it without opening a window.
#include <algorithm>

#include "core/lang/lang.h"
#include "tui/app/arms.h"
#include "tui/transcript/rows.h"
#include "tui/agents/subagent_rows.h"
#include "tui/term/fold.h"

namespace vx::tui {

AppAction on_subagent_finished(App& app, const SubagentFinished& done) {
  const auto it = std::find_if(app.agents.list.begin(), app.agents.list.end(),
                               [&](const SessionSubagent& s) { return s.id == done.id; });
  if (it == app.agents.list.end()) {
    // A workflow step's subagent: its run tells of its end; only its entry ends here.
    end_background_subagent(app, done.id, done.state == 2 || done.state == 4 ? done.state : 3,
                            done.report, app.screen.clock.value_or(platform::MonoTime{}));
    return ActNothing{};
  }
  it->state = done.state;
  // The number the rows show, which the crew's notes to the model use too; a
  // let-go subagent runs, and running entries are never dropped from the rows.
  const SubagentList& list = app.session.status_facts.subagents;
  const auto row = std::find_if(list.entries.begin(), list.entries.end(),
                                [&](const SubagentEntry& s) { return s.id == done.id; });
  const std::uint64_t number =
      row != list.entries.end()
          ? static_cast<std::uint64_t>(row - list.entries.begin()) + list.dropped + 1
          : static_cast<std::uint64_t>(it - app.agents.list.begin()) + 1;
  end_background_subagent(app, done.id, done.state == 2 || done.state == 4 ? done.state : 3,
                          done.report, app.screen.clock.value_or(platform::MonoTime{}));
  const char* word = done.state == 4 ? "was stopped" : done.state == 2 ? "finished" : "failed";
  std::string text = "subagent ";
  push_decimal(number, text);
  if (!it->name.empty()) {
    text += " (";
    text += it->name;
    text += ") ";
  } else {
    text += ' ';
  }
  text += word;
  text += " in the background";
  push_notice(app, core::translate(text), StyleSlot::dim);
  return ActNothing{};
}

}  // namespace vx::tui
