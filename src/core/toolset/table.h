// The built-in tools exactly as a model is told about them, and the steps that
// put them into a session's tool list. Every addition first looks for a spec
// of the same name, so repeating one is harmless.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/toolset/types.h"

namespace vx::core {

// The answer to a call of a tool the session does not have: the seven tools are
// listed whatever else is on offer.
std::string no_tool_answer(std::string_view name);
// The same for a call of a tool the request did not offer: of the seven, only those
// it offered are listed, so a narrowed session is never told of a tool it cannot call.
std::string no_tool_answer(std::string_view name, const std::vector<std::string>& offered);

// The ToolSpec of a built-in tool by name, or none.
std::optional<ToolSpec> builtin_tool_spec(std::string_view name);
// Appends the named built-in specs that the list does not hold yet.
void add_tool_specs(std::vector<ToolSpec>& list, std::initializer_list<std::string_view> names);

// read, write, edit, grep, find, bash, todo: every session.
void add_base_tools(std::vector<ToolSpec>& list);
// memory_write (only when writable), then memory_search.
void add_memory_tools(std::vector<ToolSpec>& list, bool writable);
// job_start, job_output, job_stop.
void add_job_tools(std::vector<ToolSpec>& list);
// symbol, outline.
void add_index_tools(std::vector<ToolSpec>& list);
// remind; with a schedule held or the in-use flag set also cron_create,
// cron_list and cron_delete.
void add_schedule_tools(std::vector<ToolSpec>& list, bool schedules_in_use);

// Whether the book tools are offered: a shelf, an online library (a name of
// four or more bytes beginning "web-"), or a book on for the project.
bool books_offered(bool has_shelf, const std::vector<std::string>& book_names,
                   bool any_on_for_project);
// book_search, book_read.
void add_book_tools(std::vector<ToolSpec>& list);

// Inserts the index section into the system text at `pos`; a position past
// the end or inside a character inserts at the end.
void insert_index_section(std::string& system_text, size_t pos, std::string_view section);

}  // namespace vx::core
