// Prompt templates: Markdown files in the configuration's prompts directory, each offered
// as a slash command, whose text becomes the person's message with the arguments filled in.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vx::core {

struct PromptTemplateFile {
  std::string name;  // the file name without ".md"
  std::filesystem::path path;
};

// The next template of an open listing, in the file system's order, or none at its end.
// Entries that are not named "<name>.md" (with a non-empty name that is valid UTF-8), and
// entries that cannot be read, are skipped.
[[nodiscard]] std::optional<PromptTemplateFile> next_prompt_template_file(
    std::filesystem::directory_iterator& listing);

// The words of a text split at white space.
[[nodiscard]] std::vector<std::string_view> split_words(std::string_view text);

// The template with "$ARGUMENTS" replaced by the whole argument text and "$1".."$9" by the
// words of it (nothing for a missing word); with no placeholder at all, non-empty arguments
// are appended after a blank line.
[[nodiscard]] std::string expand_prompt_template(std::string_view text, std::string_view arguments);

}  // namespace vx::core
