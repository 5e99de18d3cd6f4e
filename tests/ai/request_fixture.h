// Test helper: a conversation that touches every content rule of the request
// builders, and golden-file comparison of request bodies.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ai/dialects/request.h"
#include "ai/transport/body.h"

namespace vx::ai::fixture {

// Items own: by "anthropic", "openai", "google" as given.
std::vector<Message> sample_conversation(std::string_view own);
std::vector<ToolSpec> sample_tools();
// `n` bytes of text that is hard to escape: quotes, backslashes, control
// characters, sequences of one to four bytes and ill-formed ones (a lone
// lead, a stray continuation, a cut sequence, a surrogate, 0xFF) mixed with
// plain runs, so that every cut into pieces lands on some of them.
std::string awkward_text(size_t n, uint32_t seed = 1);
// {"text":TEXT,"after":1} with TEXT spliced, and the same written flat by the
// JSON writer.
struct SplicedCase {
  SplicedBody body;
  std::string flat;
};
SplicedCase one_spliced_text(std::string text);
// Compares a body with tests/fixtures/ai/golden/NAME byte for byte (rewrites the
// file instead when VX_UPDATE_GOLDEN is set). Returns a failure text, empty on success.
std::string check_golden(std::string_view name, std::string_view body);
// Reads every golden .json body with python3's json (nothing without python3).
std::string python_reads_golden_bodies();

}  // namespace vx::ai::fixture
