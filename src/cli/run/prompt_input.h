// What goes with the prompt of a one-shot run: the files given with -a, one image or PDF
// piped in with `-a -`, and the images and PDFs the prompt names as @path.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "ai/message.h"
#include "cli/options.h"
#include "core/attach.h"
#include "platform/env.h"

namespace vx::cli {

struct PromptInput {
  std::string prompt;
  std::vector<ai::ContentItem> attachments;
  std::vector<std::string> paths_left_as_text;
};

// `stdin_fd` is the standard input (tests pass a pipe); the terminal test is the lookup's.
// Standard input is read only for `-a -`, and never past the PDF limit plus one byte, so an
// endless pipe is refused instead of filling memory.
[[nodiscard]] std::expected<PromptInput, std::string> collect_prompt_input(
    const CliOptions& options, const platform::EnvLookup& env, const std::string& cwd,
    int stdin_fd = 0, const core::AttachmentLimits& limits = {});

// Reads until the end or until `limit` bytes are held; the error is the system's text.
[[nodiscard]] std::expected<std::string, std::string> read_at_most(int fd, size_t limit);

}  // namespace vx::cli
