// The memory tools' arguments and their one road into the memory engine.
#include "tools/memory_tools.h"

#include "core/memory/recall.h"
#include "platform/text/unicode_space.h"
#include "platform/files.h"

namespace vx::tools {

namespace mem = core::memory;

core::ToolOutput tool_memory_search(mem::MemoryHub& hub, std::string_view query,
                                    const std::string* key) {
  return core::ToolOutput::ok(mem::search_memory(hub, query, key));
}

core::ToolOutput tool_memory_write(mem::MemoryHub& hub, std::string_view key, std::string_view text,
                                   std::string_view source, std::string_view scope_in,
                                   bool deleted) {
  std::string_view scope_text = platform::trim_unicode_space_unchecked(scope_in);
  const platform::MemoryScope parsed = scope_text.empty()
                                           ? platform::MemoryScope::Project
                                           : platform::parse_memory_scope(scope_text);
  if (parsed == platform::MemoryScope::None)
    return core::ToolOutput::error("scope `" + std::string(scope_text) + "`: project or global");
  const std::uint8_t scope =
      parsed == platform::MemoryScope::Global ? mem::kGlobalScope : mem::kProjectScope;
  auto written = mem::write_fact(
      hub, scope,
      mem::FactRequest{std::string(key), std::string(text), std::string(source), deleted});
  if (!written) return core::ToolOutput::error(std::move(written.error()));
  return core::ToolOutput::ok(std::move(*written));
}

}  // namespace vx::tools
