// The subagent types of a session: the four built-in ones, then the Markdown definition
// files of the personal and the project agents directories, a file adding a type or
// replacing one of the same name in its place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/effort.h"

namespace vx::core {

struct AgentType {
  std::string name;  // compared byte for byte
  std::string description;
  std::vector<std::string> tools;  // empty: every tool
  std::string model;               // empty: none of its own
  std::string prompt;              // added to the system prompt after a blank line
  uint32_t max_steps = 0;          // 0: the session's own limit
  std::optional<ai::EffortLevel> effort;
  friend bool operator==(const AgentType&, const AgentType&) = default;
};

// The built-in types, then the files of each directory (`*.md`, sorted by name, at most
// 8192 bytes read of each). Unreadable directories and files are passed over silently.
[[nodiscard]] std::vector<AgentType> builtin_agent_types(
    const std::vector<std::filesystem::path>& dirs);

// One definition file's text as a type; `file_stem` names it when the text names nothing.
// None when the name comes out empty.
[[nodiscard]] std::optional<AgentType> parse_agent_type(std::string_view text,
                                                        std::string_view file_stem);

// The model of its own of the type named (an empty name is "general"): what a step or a
// subagent of the type that names no model runs on. Empty when the type names none or is
// not among `types`.
[[nodiscard]] std::string_view agent_type_model(const std::vector<AgentType>& types,
                                                std::string_view name);

// "\n- NAME" and " — DESCRIPTION" when there is one, for every type.
[[nodiscard]] std::string agent_type_list_text(const std::vector<AgentType>& types);

// Whether the type's tool list is not empty and holds only tools that change nothing.
[[nodiscard]] bool all_tools_read_only(const AgentType& type);

}  // namespace vx::core
