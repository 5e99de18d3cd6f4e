// The note about background jobs whose end nobody has reported yet, and the
// watch the turn asks at its checkpoints for it and for the notes of finished
// subagents. Never blocks: only what is ready is taken.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/crew/crew.h"
#include "core/turn/background_notes.h"
#include "platform/clock.h"
#include "tools/shell/jobs.h"

namespace vx::tools {

// Marks every ended job whose end was not seen as seen now and words those of
// the conversation running now in one note ("job 3 (npm test) ended, exit 0;
// ..."); none when there is none.
std::optional<std::string> take_ended_jobs_note(JobTable& table, platform::MonoTime now);

// What the session installs as its turn-input watch: the job note of the
// table (when there is one) and the crew's end notes, joined.
std::function<std::optional<std::string>()> make_turn_input_watch(
    JobTablePtr jobs, std::shared_ptr<core::CrewRegistry> crew,
    const platform::Clock& clock = platform::system_clock());

}  // namespace vx::tools
