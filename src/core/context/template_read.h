// Reading a prompt template's file for the command that sends it.
#pragma once

#include <cstddef>
#include <expected>
#include <string>

#include "core/context/prompt_templates.h"

namespace vx::core {

// The most a template may hold: it becomes one message of the person.
inline constexpr std::size_t kPromptTemplateBytes = std::size_t{1} << 20;

// The template file's text; the file's path, ": " and the system's reason when it cannot be
// read.
[[nodiscard]] std::expected<std::string, std::string> read_prompt_template(
    const PromptTemplateFile& file);

}  // namespace vx::core
