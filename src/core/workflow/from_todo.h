// The session's todo list as a workflow: `/todo run` hands the open steps to the workflow
// wizard, one step each, their waits kept as the order between them.
#pragma once

#include <optional>

#include "core/todo/list.h"
#include "core/workflow/file.h"

namespace vx::core::workflow {

// One step per step that is open (todo or doing) and under no other step, in the list's order,
// with the id "s" and its todo id and its words as its note: a `bash` step checks its words as
// a shell command, any other is an agent step with its words as the prompt and its agent,
// model and effort. A wait on another such step stays a wait, a wait on any other step is
// dropped. None when no step is open.
[[nodiscard]] std::optional<WorkflowPlan> todo_workflow_template(const todo::TodoList& list);

}  // namespace vx::core::workflow
