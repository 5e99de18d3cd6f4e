// Chat-completions answers for replayed turns.
#include "support/chat_replies.h"

#include "json/jsonw.h"

namespace vx::test {
namespace {

std::string chunk(std::string_view delta, std::string_view finish) {
  return std::string(
             R"(data: {"id":"x","object":"chat.completion.chunk","choices":[{"index":0,"delta":)") +
         std::string(delta) + R"(,"finish_reason":)" + std::string(finish) +
         "}],\"usage\":{\"prompt_tokens\":10,\"completion_tokens\":2}}\n\n";
}

}  // namespace

std::string chat_text_answer(std::string_view escaped_text) {
  return chunk(
             std::string(R"({"role":"assistant","content":")") + std::string(escaped_text) + "\"}",
             "null") +
         chunk("{}", R"("stop")") + "data: [DONE]\n\n";
}

std::string chat_tool_call_answer(std::string_view name, std::string_view arguments) {
  json::JsonWriter w;
  json::jsonw_string(w, arguments);
  return chunk(
             std::string(
                 R"({"role":"assistant","tool_calls":[{"index":0,"id":"call_1","type":"function","function":{"name":")") +
                 std::string(name) + R"(","arguments":)" + w.buf + "}}]}",
             "null") +
         chunk("{}", R"("tool_calls")") + "data: [DONE]\n\n";
}

}  // namespace vx::test
