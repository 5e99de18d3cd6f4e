// The memory tools: memory_search finds remembered facts by words or one by its key;
// memory_write adds, revises or deletes one fact in the project or the global scope. Both go
// through the memory engine of the session's hub; the tools read their arguments and word
// the refusals of a bad scope.
#pragma once

#include <string>
#include <string_view>

#include "core/memory/store.h"
#include "core/toolset/types.h"

namespace vx::tools {

core::ToolOutput tool_memory_search(core::memory::MemoryHub& hub, std::string_view query,
                                    const std::string* key);
core::ToolOutput tool_memory_write(core::memory::MemoryHub& hub, std::string_view key,
                                   std::string_view text, std::string_view source,
                                   std::string_view scope, bool deleted);

}  // namespace vx::tools
