// The `tokens` command: its words read by a small grammar of its own, then the
// spend report of one recorded session of the current directory.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "core/session/spend.h"

namespace vx::cli {

struct TokensArgs {
  core::session::TokensOptions report;
  bool help = false;
};

// The error is the sentence without the command's name in front.
[[nodiscard]] std::expected<TokensArgs, std::string> parse_tokens_words(
    std::span<const std::string> words);

// The command's usage text in the interface language.
[[nodiscard]] std::string_view tokens_usage_text();

// Runs the whole command; returns the exit status (0, 1 or 2).
int run_tokens_command(std::span<const std::string> words);

}  // namespace vx::cli
