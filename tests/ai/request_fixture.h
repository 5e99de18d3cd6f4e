// Test helper: a conversation that touches every content rule of the request
// builders, and golden-file comparison of request bodies.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ai/dialects/request.h"

namespace vx::ai::fixture {

// Items own: by "anthropic", "openai", "google" as given.
std::vector<Message> sample_conversation(std::string_view own);
std::vector<ToolSpec> sample_tools();
// Compares a body with tests/fixtures/ai/golden/NAME byte for byte (rewrites the
// file instead when VX_UPDATE_GOLDEN is set). Returns a failure text, empty on success.
std::string check_golden(std::string_view name, std::string_view body);
// Reads every golden .json body with python3's json (nothing without python3).
std::string python_reads_golden_bodies();

}  // namespace vx::ai::fixture
