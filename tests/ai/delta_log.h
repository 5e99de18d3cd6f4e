// Test helper: reply deltas written as one readable line each, and fixture
// streams decoded into such lines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ai/reply/reply.h"

namespace vx::ai::fixture {

std::string describe_usage(const Usage& u);
std::string describe_delta(const ReplyDelta& d);
// Reads a fixture file under tests/fixtures/ai.
std::string read_fixture(std::string_view name);
// The data of each event of a stream whose events have one data line each
// (enough for the hand-written fixtures); "[DONE]" is left out, as the
// transport does.
std::vector<std::string> fixture_events(std::string_view stream);
// Decodes events through the hub and describes every delta.
std::vector<std::string> decode_events(Wire wire, const std::vector<std::string>& events,
                                       ReplyDecodeState* state = nullptr);

}  // namespace vx::ai::fixture
