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

// The stream of one call of tool `name` ending with "tool_calls"; the arguments
// are a JSON text already escaped to stand inside a JSON string.
std::string chat_tool_call_answer(std::string_view name, std::string_view escaped_arguments);

}  // namespace vx::test
