// Scripted chat-completions event streams for tests that replay whole turns:
// one text answer or one tool call, as a provider speaking that wire streams
// them.
#pragma once

#include <string>
#include <string_view>

namespace vx::test {

// The stream of one text answer ending with "stop"; `escaped_text` is written
// into the JSON as it is (already escaped). Every chunk counts 10 tokens in
// and 2 out.
std::string chat_text_answer(std::string_view escaped_text);

// The stream of one tool call ending with "tool_calls"; `arguments` is the
// call's argument JSON as plain text (escaped here).
std::string chat_tool_call_answer(std::string_view name, std::string_view arguments);

}  // namespace vx::test
