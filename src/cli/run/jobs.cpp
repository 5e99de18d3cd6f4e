// The run's job table.
#include "cli/run/jobs.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/turn/background_notes.h"
#include "tools/shell/job_notes.h"
#include "tools/shell/job_tools.h"

namespace vx::cli {

std::unique_ptr<tools::JobTableOwner> new_job_table(core::AgentSession& session,
                                                    tools::ToolContext& context) {
  if (!session.tooling.families.jobs) return nullptr;
  auto table = std::make_shared<tools::JobTable>();
  // A waiting job_output ends when the person's words or a peer's letter wait
  // for the turn. The queues are looked up when asked: a front end installs
  // them after the table (the interface, the peers), never while a turn runs.
  context.person_wrote = [&session] {
    return session.services.queue && session.services.queue->words_wait();
  };
  context.letter_came = [&session] {
    return session.services.peers && session.services.peers->letters_wait();
  };
  std::vector<core::ToolSpec> specs;
  tools::job_tool_specs(context, specs, true, table);
  for (core::ToolSpec& spec : specs) {
    const bool listed =
        std::any_of(session.tooling.builtin_tools.begin(), session.tooling.builtin_tools.end(),
                    [&](const ai::ToolSpec& t) { return t.name == spec.name; });
    if (!listed)
      session.tooling.builtin_tools.push_back(
          {std::move(spec.name), std::move(spec.description), std::move(spec.input_schema)});
  }
  // The turn asks at its checkpoints; news of jobs goes beside whatever else
  // the session already hears there.
  auto jobs_watch = tools::make_turn_input_watch(table, nullptr);
  if (auto before = std::move(session.services.wait_for_turn_input)) {
    session.services.wait_for_turn_input = [jobs_watch = std::move(jobs_watch),
                                            before = std::move(before)] {
      return core::join_turn_input_notes(jobs_watch(), before());
    };
  } else {
    session.services.wait_for_turn_input = std::move(jobs_watch);
  }
  // A job the conversation left running goes on into the next one; the end
  // of one it stopped, or one that ended before, stays with the one left.
  session.services.conversation_left = [table] { tools::begin_job_conversation(*table); };
  return std::make_unique<tools::JobTableOwner>(std::move(table));
}

}  // namespace vx::cli
