// Scripted chat-completions event streams for tests that replay whole turns:
// one text answer, as a provider speaking that wire streams it.
#pragma once

#include <string>
#include <string_view>

namespace vx::test {

// The stream of one text answer ending with "stop"; `escaped_text` is written
// into the JSON as it is (already escaped). Every chunk counts 10 tokens in
// and 2 out.
std::string chat_text_answer(std::string_view escaped_text);

}  // namespace vx::test
