// The child side of a subagent's link to the session that started it: the
// parent writes one line per message on the child's standard input, and the
// child's watch thread hands the letters to the running turn. When the input
// ends (the parent closed it, stopped the child or died) the turn is cancelled.
// Answer lines (a backslash and "a", the parent's replies to relayed
// permission questions) go to the waiting question instead.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>

#include "cli/run/services.h"
#include "core/agent_session.h"
#include "platform/cancel.h"

namespace vx::cli {

// The thread body: reads `fd` line by line until its end or a read error;
// a well-formed answer line goes to `answers` (dropped without one), every
// other line is unescaped and, unless blank, joins `queue` (invalid UTF-8
// replaced). Then sets `cancel` and closes `answers`, so a question still
// waiting is refused. Does not close `fd`.
void watch_task_channel(int fd, platform::CancelFlag cancel,
                        std::shared_ptr<core::TurnQueue> queue,
                        std::shared_ptr<AnswerChannel> answers = nullptr);

// What run preparation gives start_task_watch: starts watch_task_channel over
// standard input on a detached thread (the watch lives as long as the input).
[[nodiscard]] TaskWatchStart stdin_task_watch();

// For a subagent that took its task on standard input and so has no watch over it: a
// detached thread that sets `cancel` once the process's parent is no longer `parent`
// (it died and the process was handed to another), looking twice a second. A dead parent
// must not leave its subagent running and paying.
void watch_parent_exit(platform::CancelFlag cancel, pid_t parent);

}  // namespace vx::cli
