// What a model's name alone says about its requests: effort levels, output
// allowance, context window, Claude generation. Pure functions, no I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "ai/effort.h"

namespace vx::ai {

// Bits of the ModelTraits flags word read by the request builders.
inline constexpr uint64_t kTraitNoneWord = 0x40;        // the effort word "none" is accepted
inline constexpr uint64_t kTraitOwnList = 0x80;         // bits 0x01..0x20 are the model's own list
inline constexpr uint64_t kTraitAlwaysReasons = 0x100;  // "off" becomes the lowest listed level

struct ClaudeVersion {
  uint32_t major = 0;
  uint32_t minor = 0;
};

// The text after the last '/', or the whole name.
std::string_view model_base_name(std::string_view model);

// (name without an effort suffix, its level), or (the name, None).
std::pair<std::string_view, EffortLevel> split_effort_suffix(std::string_view model);
// Context window in tokens for a provider word or account address and a model choice.
std::optional<uint64_t> context_window_for(std::string_view provider, std::string_view choice);
EffortSet model_efforts(std::string_view model, uint64_t flags);
EffortLevel clamp_effort(EffortLevel asked, EffortSet set);
// "off".."max"; None for any other word (case-sensitive).
EffortLevel parse_effort(std::string_view word);
// The level after `current` in the set, wrapping; the lowest when it is not a member.
EffortLevel next_effort(EffortLevel current, EffortSet set);
// The level before `current` in the set, wrapping; the highest when it is not a member.
EffortLevel previous_effort(EffortLevel current, EffortSet set);
uint32_t output_token_budget(std::string_view model, uint32_t base, EffortLevel asked,
                             uint64_t flags);
uint32_t anthropic_max_tokens(std::string_view model, uint32_t base, EffortLevel asked,
                              uint64_t flags);
bool is_non_reasoning_model(std::string_view model);
bool is_claude_opus_4_8_or_later(std::string_view model);
std::optional<ClaudeVersion> claude_version(std::string_view model);
std::optional<std::string_view> claude_alias(std::string_view model);
std::optional<uint32_t> parse_version_number(std::string_view token);

// The extra output tokens (and thinking budget) of an effort level: low 2048,
// medium 8192, high 24576, xhigh 32768, max 49152, otherwise 0.
uint32_t effort_extra_tokens(EffortLevel level);
// The level whose thinking budget is exactly `budget`; none for any other number. Outside
// agents read the level back from a request body that carries only the budget.
std::optional<EffortLevel> effort_of_budget(uint64_t budget);

// True when the version is known and at least major.minor; a Claude name
// without a version number counts as the newest.
bool claude_version_at_least(std::optional<ClaudeVersion> v, uint32_t major, uint32_t minor);

}  // namespace vx::ai
