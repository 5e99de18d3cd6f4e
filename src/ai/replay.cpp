// Recorded answers in place of the network, through the same event splitting
// as live answers, so everything above the transport runs as it would.
#include "ai/replay.h"

#include <fmt/format.h>

#include <algorithm>

#include "platform/strings.h"

namespace vx::ai {

namespace {

// The receive buffer of a live connection: a recorded answer reaches the
// parser in pieces of this size, so its buffer holds one event, not the answer.
constexpr size_t kReplayPiece = 16384;

bool is_event_stream(Wire w) {
  return w == Wire::Anthropic || w == Wire::ChatCompletions || w == Wire::Gemini ||
         w == Wire::Responses;
}

}  // namespace

ReplayState::ReplayState(std::vector<std::string> storage, bool scenario, Wire wire)
    : storage_(std::move(storage)), wire_(wire) {
  // The views are taken once the strings sit in storage_, which never changes.
  if (scenario)
    answers_ = split_replay_scenario(storage_.front());
  else
    answers_.assign(storage_.begin(), storage_.end());
  std::reverse(answers_.begin(), answers_.end());
}

ReplayState::ReplayState(std::vector<std::string> answers, Wire wire)
    : ReplayState(std::move(answers), false, wire) {}

std::shared_ptr<ReplayState> ReplayState::from_scenario(std::string text, Wire wire) {
  std::vector<std::string> storage;
  storage.push_back(std::move(text));
  return std::shared_ptr<ReplayState>(new ReplayState(std::move(storage), true, wire));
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
  const std::string_view answer = answers_.back();
  answers_.pop_back();
  if (!is_event_stream(wire_)) {
    sink(answer);
    return {};
  }
  // Each answer is read as a connection would deliver it, from an empty
  // parser: an event the recording left open ends with its answer.
  parser_.reset();
  for (size_t at = 0; at < answer.size() && !parser_.overflowed(); at += kReplayPiece) {
    parser_.push(answer.substr(at, kReplayPiece));
    while (auto ev = parser_.next_event())
      if (ev->data != "[DONE]") sink(ev->data);
  }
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

std::vector<std::string_view> split_replay_scenario(std::string_view text) {
  constexpr std::string_view sep = "=== next ===";
  std::vector<std::string_view> out;
  for (;;) {
    size_t at = text.find(sep);
    std::string_view piece = text.substr(0, at);
    while (!piece.empty() && piece.front() == '\n') piece.remove_prefix(1);
    if (!platform::is_space(piece)) out.push_back(piece);
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + sep.size());
  }
  return out;
}

}  // namespace vx::ai
