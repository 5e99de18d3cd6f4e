// What an outside agent program (`agy`, `muse`) is given for one model request: the prompt
// drawn from the request's messages, its command-line words and its standard-input line.
// Pure text; the readers word their failures with the program's name.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/effort.h"
#include "json/json.h"

// Propagates a JSON reader's error as `program`'s "does not read as JSON" text.
#define OUTSIDE_JSON(program, expr)                                                 \
  ({                                                                                \
    auto&& outside_json_result_ = (expr);                                           \
    if (!outside_json_result_)                                                      \
      return std::unexpected(                                                       \
          ::vx::core::agy::not_json_text(program, outside_json_result_.error()));   \
    std::move(outside_json_result_).value();                                        \
  })

namespace vx::core::agy {

// "<program>: a line that does not read as JSON (KIND at byte N)".
[[nodiscard]] std::string not_json_text(std::string_view program, const json::JsonError& e);

// The string token of the first member of that key; empty when absent or not a string.
[[nodiscard]] std::expected<json::JsonStr, std::string> json_member_string(
    std::string_view program, std::string_view object, std::string_view key);
// The text of one message: a string content, or its text blocks joined by line feeds.
[[nodiscard]] std::expected<std::string, std::string> message_text(std::string_view program,
                                                                   std::string_view message);
// The `budget_tokens` of a `thinking` value; 0 when there is none.
[[nodiscard]] std::expected<uint64_t, std::string> thinking_budget(std::string_view program,
                                                                   std::string_view thinking);

// What the request body holds for an outside agent.
struct OutsideRequest {
  json::JsonStr model;
  bool follow_ups = false;  // the system text asks for the follow-ups block
  uint64_t budget = 0;
  json::JsonStr effort;  // output_config.effort, raw
  std::vector<std::string_view> messages;  // raw, into the body
};
[[nodiscard]] std::expected<OutsideRequest, std::string> read_outside_request(
    std::string_view program, std::string_view body);

// The conversation as one prompt: the last message alone when `last_only`.
[[nodiscard]] std::expected<std::string, std::string> outside_prompt(
    std::string_view program, const OutsideRequest& request, bool last_only);

// What the backend keeps between requests.
struct AgyState {
  std::string model;
  ai::EffortLevel default_effort = ai::EffortLevel::None;
  std::optional<std::string> conversation_id;
  uint64_t message_count = 0;
};

struct AgyRequest {
  std::string prompt;
  bool continue_conversation = false;
  std::string model;
  std::optional<std::string> effort;
  std::vector<std::string> args;
  std::string stdin_line;  // with its line feed
  size_t message_count = 0;
};
[[nodiscard]] std::expected<AgyRequest, std::string> translate_agy_request(
    std::string_view body, const AgyState& state);

}  // namespace vx::core::agy
