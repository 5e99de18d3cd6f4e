// The memory tools' arguments and their one road into the memory engine.
#include "tools/memory_tools.h"

#include "core/memory/recall.h"
#include "platform/text/unicode_space.h"

namespace vx::tools {

namespace mem = core::memory;

core::ToolOutput tool_memory_search(mem::MemoryHub& hub, std::string_view query,
                                    const std::string* key) {
  return core::ToolOutput::ok(mem::search_memory(hub, query, key));
}

core::ToolOutput tool_memory_write(mem::MemoryHub& hub, std::string_view key,
                                   std::string_view text, std::string_view source,
                                   std::string_view scope_in, bool deleted) {
  std::string_view scope_text = platform::trim_unicode_space_unchecked(scope_in);
  std::uint8_t scope = mem::kProjectScope;
  if (scope_text == "global") {
    scope = mem::kGlobalScope;
  } else if (!scope_text.empty() && scope_text != "project") {
    return core::ToolOutput::error("scope `" + std::string(scope_text) + "`: project or global");
  }
  auto written = mem::write_fact(
      hub, scope, mem::FactRequest{std::string(key), std::string(text), std::string(source), deleted});
  if (!written) return core::ToolOutput::error(std::move(written.error()));
  return core::ToolOutput::ok(std::move(*written));
}

}  // namespace vx::tools
