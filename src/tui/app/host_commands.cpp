#include "tui/app/host_commands.h"

#include "platform/text/unicode_space.h"
#include "tui/commands/calls.h"

namespace vx::tui {

std::optional<CommandOutcome> host_command(App& app, std::string_view line) {
  const std::string_view word = platform::trim_unicode_space(line);
  if (word == "/jobs") return jobs_command(app, {});
  return std::nullopt;
}

}  // namespace vx::tui
