// A background job's output in the Pager, followed live: only the bytes
// written since the last look are read, and a line the job has not ended yet
// is shown and then replaced, never repeated.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/clock.h"
#include "tui/text/pager.h"

namespace vx::tools {
struct JobTable;
}

namespace vx::tui {

struct TextPart;

// Appends output as Pager lines: invalid UTF-8 replaced, escape sequences
// dropped, and of a line redrawn with carriage returns only its last state.
void push_job_output(Pager& pager, std::string_view text);

// Appends what the followed job wrote since the last call; stops following
// when the Pager was closed or shows something else. True when it changed
// the Pager.
bool follow_job_output(TextPart& text, tools::JobTable* table, platform::MonoTime now);

// When to look at the followed job again; none while nothing is followed.
[[nodiscard]] std::optional<platform::MonoTime> job_follow_wakeup(const TextPart& text);

}  // namespace vx::tui
