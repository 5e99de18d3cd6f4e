// The 46 built-in slash commands: their words, one-line descriptions and
// groups. The one source for the /help list and the "did you mean" hint.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vx::tui {

enum class CommandGroup : std::uint8_t {
  Conversation = 0,
  Models = 1,
  Advice = 2,
  Permissions = 3,
  Context = 4,
  Git = 5,
  Agents = 6,
  Tasks = 7,
  Screen = 8,
  Session = 9,
};
inline constexpr std::size_t kCommandGroups = 10;

struct CommandSpec {
  std::string_view name;
  std::string_view description;  // English; shown through the interface-text lookup
  std::string_view alias;        // empty when none
  CommandGroup group = CommandGroup::Conversation;
};

[[nodiscard]] std::span<const CommandSpec> slash_commands();

// The description in the interface language.
[[nodiscard]] std::string command_description(const CommandSpec& spec);

// The group's shown word in the interface language.
[[nodiscard]] std::string group_title(CommandGroup group);

}  // namespace vx::tui
