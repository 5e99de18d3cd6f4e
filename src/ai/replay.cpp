// Recorded answers in place of the network, through the same event splitting
// as live answers, so everything above the transport runs as it would.
#include "ai/replay.h"

#include <fmt/format.h>

#include <algorithm>

#include "platform/strings.h"

namespace vx::ai {

ReplayState::ReplayState(std::vector<std::string> answers, Wire wire)
    : answers_(std::move(answers)), wire_(wire) {
  std::reverse(answers_.begin(), answers_.end());
}

std::vector<std::string> ReplayState::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::expected<void, std::string> ReplayState::replay(std::string_view body, PayloadSink sink) {
  std::lock_guard lock(mu_);
  requests_.emplace_back(body);
  if (answers_.empty())
    return std::unexpected(
        fmt::format("the recorded answers have run out: there were {} requests", requests_.size()));
  std::string answer = std::move(answers_.back());
  answers_.pop_back();
  const bool events = wire_ == Wire::Anthropic || wire_ == Wire::ChatCompletions ||
                      wire_ == Wire::Gemini || wire_ == Wire::Responses;
  if (!events) {
    sink(answer);
    return {};
  }
  // Each answer is read as a connection would deliver it, from an empty
  // parser: an event the recording left open ends with its answer.
  parser_.reset();
  parser_.push(answer);
  while (auto ev = parser_.next_event())
    if (ev->data != "[DONE]") sink(ev->data);
  if (parser_.overflowed()) {
    parser_.reset();
    return std::unexpected(sse_overflow_text());
  }
  return {};
}

Wire replay_wire_from_text(std::string_view text) {
  auto has = [&](std::string_view s) { return text.find(s) != std::string_view::npos; };
  if (has(R"("type":"message_start")") || has(R"("type":"content_block_delta")"))
    return Wire::Anthropic;
  if (has(R"("type":"response.)")) return Wire::Responses;
  if (has(R"("candidates")")) return Wire::Gemini;
  return Wire::ChatCompletions;
}

std::vector<std::string> split_replay_scenario(std::string_view text) {
  constexpr std::string_view sep = "=== next ===";
  std::vector<std::string> out;
  for (;;) {
    size_t at = text.find(sep);
    std::string_view piece = text.substr(0, at);
    while (!piece.empty() && piece.front() == '\n') piece.remove_prefix(1);
    if (!platform::is_space(piece)) out.emplace_back(piece);
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + sep.size());
  }
  return out;
}

}  // namespace vx::ai
