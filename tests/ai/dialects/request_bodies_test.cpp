// Chat Completions, Responses and Gemini request bodies, byte for byte.
#include <gtest/gtest.h>

#include "ai/dialects/request_gemini.h"
#include "ai/dialects/request_openai.h"
#include "ai/request_fixture.h"

namespace vx::ai {
namespace VX_UNITY_ID {

using L = EffortLevel;
using Builder = std::string_view (*)(json::JsonWriter&, const RequestParams&);

std::string body(Builder b, const RequestParams& p) {
  json::JsonWriter w;
  std::string out(b(w, p));
  EXPECT_EQ(out.substr(w.mark, 1), "]") << "splice mark";
  return out;
}

RequestParams base_params(std::string_view model, std::string_view provider) {
  RequestParams p;
  p.model = model;
  p.provider = provider;
  p.base_allowance = 32000;
  p.asked_effort = L::High;
  return p;
}

TEST(RequestBodies, GoldenBodies) {
  std::vector<ToolSpec> tools = fixture::sample_tools();
  struct Case {
    const char* golden;
    Builder builder;
    const char* model;
    const char* provider;
    bool web_search;
    bool caching;
  } cases[] = {
      {"chat_deepseek.json", build_chat_completions_request, "deepseek-v4-pro", "deepseek", false,
       false},
      {"chat_openrouter_cached.json", build_chat_completions_request, "anthropic/claude-opus-4-8",
       "openrouter", false, true},
      {"responses_openai.json", build_responses_request, "gpt-5.5", "openai", true, false},
      {"gemini_google.json", build_gemini_request, "gemini-2.5-pro", "google", true, false},
  };
  for (const Case& c : cases) {
    std::vector<Message> conv = fixture::sample_conversation(c.provider);
    if (std::string_view(c.provider) == "openrouter")
      conv = fixture::sample_conversation("openrouter");
    RequestParams p = base_params(c.model, c.provider);
    p.system = "You are terse.";
    p.messages = conv;
    p.tools = tools;
    p.web_search = c.web_search;
    p.caching = c.caching;
    p.prompt_cache_key = "session-1";
    EXPECT_EQ(fixture::check_golden(c.golden, body(c.builder, p)), "");
  }
}

std::string messages_of(const Message& m, std::string_view provider, bool cache) {
  json::JsonWriter w;
  jsonw_begin_array(w);
  write_chat_messages(w, m, provider, cache);
  jsonw_end_array(w);
  return std::string(w.text());
}

ContentItem noted_result(std::string id, std::string output, std::string note) {
  ContentItem r = ContentItem::make_tool_result(std::move(id), std::move(output), false);
  r.note = std::move(note);
  return r;
}

TEST(RequestBodies, ChatMessages) {
  ContentItem png;
  png.kind = ItemKind::Image;
  png.flag = uint8_t(MediaKind::Png);
  png.name = "a.png";
  png.size = 10;
  png.data = std::make_shared<const std::string>("abc");
  ContentItem described = png;
  described.data.reset();
  struct Case {
    Message m;
    const char* provider;
    bool cache;
    const char* want;
  } cases[] = {
      {{Role::User, {}}, "openai", false, "[]"},
      {{Role::User,
        {ContentItem::make_tool_result("a", "x", false),
         ContentItem::make_tool_result("b", "y", true)}},
       "openrouter",
       true,
       R"J([{"role":"tool","tool_call_id":"a","content":"x"},{"role":"tool","tool_call_id":"b","content":[{"type":"text","text":"y","cache_control":{"type":"ephemeral"}}]}])J"},
      // This dialect's providers take one string: the note follows the output.
      {{Role::User, {noted_result("a", "x", "n"), noted_result("b", "", "m")}},
       "openrouter",
       true,
       R"J([{"role":"tool","tool_call_id":"a","content":"x\n\nn"},{"role":"tool","tool_call_id":"b","content":[{"type":"text","text":"m","cache_control":{"type":"ephemeral"}}]}])J"},
      {{Role::User, {ContentItem::make_tool_result("a", "x", false), ContentItem::make_text("go")}},
       "openai",
       false,
       R"J([{"role":"tool","tool_call_id":"a","content":"x"},{"role":"user","content":"go"}])J"},
      {{Role::Assistant,
        {ContentItem::make_thinking("t", "s", "deepseek"), ContentItem::make_text("b"),
         ContentItem::make_tool_use("c1", "read", "")}},
       "deepseek",
       false,
       R"J([{"role":"assistant","content":"b","reasoning_content":"t","tool_calls":[{"id":"c1","type":"function","function":{"name":"read","arguments":"{}"}}]}])J"},
      {{Role::Assistant,
        {ContentItem::make_thinking("t", "s", "deepseek"), ContentItem::make_text("b"),
         ContentItem::make_tool_use("c1", "read", "{}")}},
       "openai",
       false,
       R"J([{"role":"assistant","content":"b","tool_calls":[{"id":"c1","type":"function","function":{"name":"read","arguments":"{}"}}]}])J"},
      {{Role::Assistant, {ContentItem::make_thinking("t", "s", "other")}},
       "openai",
       false,
       R"J([{"role":"assistant","content":"(earlier model's thinking omitted)"}])J"},
      {{Role::Assistant, {ContentItem::make_thinking("t", "s", "other")}},
       "deepseek",
       false,
       R"J([{"role":"assistant","content":"(earlier model's thinking omitted)","reasoning_content":""}])J"},
      {{Role::User, {ContentItem::make_text("one"), ContentItem::make_text("two"), described}},
       "openai",
       false,
       R"J([{"role":"user","content":"one\n\ntwo\n\n[attachment a.png — image, 10 B; contents not sent]"}])J"},
      {{Role::User, {png}},
       "openai",
       false,
       R"J([{"role":"user","content":[{"type":"text","text":"[attachment a.png]"},{"type":"image_url","image_url":{"url":"data:image/png;base64,YWJj"}}]}])J"},
      {{Role::User, {png, ContentItem::make_tool_result("r", "", false)}},
       "openrouter",
       true,
       R"J([{"role":"tool","tool_call_id":"r","content":""},{"role":"user","content":[{"type":"text","text":"[attachment a.png]"},{"type":"image_url","image_url":{"url":"data:image/png;base64,YWJj"},"cache_control":{"type":"ephemeral"}}]}])J"},
  };
  for (const Case& c : cases) EXPECT_EQ(messages_of(c.m, c.provider, c.cache), c.want);
}

TEST(RequestBodies, ChatProviderBranches) {
  struct Case {
    const char* model;
    const char* provider;
    L effort;
    uint64_t flags;
    uint32_t allowance;
    const char* head;  // the body up to "messages"
  } cases[] = {
      {"@cf/meta/llama", "cloudflare", L::Off, 0, 100,
       R"J({"model":"@cf/meta/llama","max_tokens":100,"stream":true,"stream_options":{"include_usage":true},)J"},
      {"llama", "clef", L::Off, 0, 100,
       R"J({"model":"@llama","max_tokens":100,"stream":true,"stream_options":{"include_usage":true},)J"},
      {"m", "saffrine", L::Medium, 0, 65536,
       R"J({"model":"m","max_tokens":32768,"stream":true,"stream_options":{"include_usage":true},"reasoning_effort":"low",)J"},
      {"m", "openai", L::Off, 0x40, 65536,
       R"J({"model":"m","max_tokens":65536,"stream":true,"stream_options":{"include_usage":true},"reasoning_effort":"none",)J"},
      {"deepseek-v4-pro", "deepseek", L::Off, 0, 8000,
       R"J({"model":"deepseek-v4-pro","max_tokens":8000,"stream":true,"stream_options":{"include_usage":true},"thinking":{"type":"disabled"},)J"},
  };
  for (const Case& c : cases) {
    RequestParams p = base_params(c.model, c.provider);
    p.asked_effort = c.effort;
    p.flags = c.flags;
    p.base_allowance = c.allowance;
    std::string b = body(build_chat_completions_request, p);
    EXPECT_EQ(b.substr(0, b.find("\"messages\"")), c.head) << c.provider;
  }
  RequestParams p = base_params("kimi-k3", "moonshot");
  p.assistant_prefill = "{";
  EXPECT_EQ(
      body(build_chat_completions_request, p),
      R"J({"model":"kimi-k3","max_tokens":32000,"stream":true,"stream_options":{"include_usage":true},"reasoning_effort":"high","messages":[{"role":"assistant","content":"{","partial":true}],"stop":["\n"]})J");
}

TEST(RequestBodies, ResponsesInputAndEffort) {
  std::string_view own = "openai";
  struct Case {
    Message m;
    const char* want;
  } cases[] = {
      {{Role::Assistant,
        {ContentItem::make_thinking("t", "enc", "openai"), ContentItem::make_text("a"),
         ContentItem::make_tool_use("c1", "read", "{}"),
         ContentItem::make_tool_use("c2", "list", " ")}},
       R"J([{"type":"reasoning","summary":[],"encrypted_content":"enc"},{"type":"message","role":"assistant","content":[{"type":"output_text","text":"a"}]},{"type":"function_call","call_id":"c1","name":"read","arguments":"{}"},{"type":"function_call","call_id":"c2","name":"list","arguments":"{}"}])J"},
      {{Role::User,
        {ContentItem::make_tool_result("c1", "x", true),
         ContentItem::make_tool_result("c2", "y", false), ContentItem::make_text("go")}},
       R"J([{"type":"function_call_output","call_id":"c1","output":"x"},{"type":"function_call_output","call_id":"c2","output":"y"},{"type":"message","role":"user","content":[{"type":"input_text","text":"go"}]}])J"},
      {{Role::User, {noted_result("c1", "x", "n"), noted_result("c2", "", "m")}},
       R"J([{"type":"function_call_output","call_id":"c1","output":[{"type":"input_text","text":"x"},{"type":"input_text","text":"n"}]},{"type":"function_call_output","call_id":"c2","output":[{"type":"input_text","text":"m"}]}])J"},
      {{Role::Assistant, {ContentItem::make_thinking("t", "", "openai")}}, "[]"},
      {{Role::Assistant, {ContentItem::make_thinking("t", "s", "other")}},
       R"J([{"type":"message","role":"assistant","content":[{"type":"output_text","text":"(earlier model's thinking omitted)"}]}])J"},
      {{Role::Assistant,
        {ContentItem::make_text("before"),
         ContentItem::make_server("openai", R"({"type":"message","role":"assistant","content":[]})",
                                  "x"),
         ContentItem::make_server("anthropic", R"({"type":"web_search_tool_result"})", "plain"),
         ContentItem::make_tool_use("c", "read", "{}")}},
       R"J([{"type":"message","role":"assistant","content":[{"type":"output_text","text":"before"}]},{"type":"message","role":"assistant","content":[]},{"type":"message","role":"assistant","content":[{"type":"output_text","text":"plain"}]},{"type":"function_call","call_id":"c","name":"read","arguments":"{}"}])J"},
      {{Role::User, {}}, "[]"},
  };
  for (const Case& c : cases) {
    json::JsonWriter w;
    jsonw_begin_array(w);
    write_responses_input(w, c.m, own);
    jsonw_end_array(w);
    EXPECT_EQ(w.text(), c.want);
  }
  struct Effort {
    const char* provider;
    uint64_t flags;
    const char* reasoning;  // empty: no member
  } efforts[] = {{"openai", 0x1CF, R"J("reasoning":{"effort":"none","summary":"auto"})J"},
                 {"codex", 0x1CF, R"J("reasoning":{"effort":"low","summary":"auto"})J"},
                 {"openai", 0x8F, ""}};
  for (const Effort& e : efforts) {
    RequestParams p = base_params("gpt-x", e.provider);
    p.asked_effort = L::Off;
    p.flags = e.flags;
    std::string b = body(build_responses_request, p);
    if (*e.reasoning) {
      EXPECT_NE(b.find(e.reasoning), std::string::npos) << b;
    } else {
      EXPECT_EQ(b.find("reasoning\":{"), std::string::npos) << b;
    }
  }
  RequestParams p = base_params("gpt-5.5", "openai");
  p.web_search = true;
  std::string b = body(build_responses_request, p);
  EXPECT_NE(
      b.find(R"J("include":["reasoning.encrypted_content","web_search_call.action.sources"])J"),
      std::string::npos);
  EXPECT_NE(b.find(R"J("tools":[{"type":"web_search"}])J"), std::string::npos);
  EXPECT_EQ(b.find("instructions"), std::string::npos);
}

TEST(RequestBodies, GeminiContentsAndConfig) {
  std::vector<Message> conv = {
      {Role::Assistant,
       {ContentItem::make_thinking("t", "ts", "google"),
        ContentItem::make_tool_use("id1", "read", R"({"p":1})", "fs")}},
      {Role::User, {ContentItem::make_text("mid")}},
      {Role::User,
       {noted_result("id1", "ok", "n"), ContentItem::make_tool_result("zz", "?", false),
        ContentItem::make_text("more")}},
  };
  json::JsonWriter w;
  jsonw_begin_array(w);
  for (const Message& m : conv) write_gemini_contents(w, m, conv, "google");
  jsonw_end_array(w);
  EXPECT_EQ(
      w.text(),
      R"J([{"role":"model","parts":[{"text":"t","thought":true,"thoughtSignature":"ts"},{"functionCall":{"name":"read","args":{"p":1}},"thoughtSignature":"fs"}]},{"role":"user","parts":[{"text":"mid"}]},{"role":"user","parts":[{"functionResponse":{"name":"read","response":{"result":"ok","note":"n"}}},{"functionResponse":{"name":"","response":{"result":"?"}}}]},{"role":"user","parts":[{"text":"more"}]}])J");

  RequestParams p = base_params("gemini-2.5-pro", "google");
  p.flags = 0x80 | 0x0F;
  std::string b = body(build_gemini_request, p);
  EXPECT_NE(b.find(R"J("thinkingConfig":{"thinkingBudget":24576,"includeThoughts":true})J"),
            std::string::npos)
      << b;
  RequestParams a = base_params("gemini-4-argon-preview", "google");
  a.flags = 0x80 | 0x20;
  a.asked_effort = L::Max;
  b = body(build_gemini_request, a);
  EXPECT_EQ(
      b,
      R"J({"contents":[],"generationConfig":{"maxOutputTokens":1048576,"thinkingConfig":{"thinkingLevel":"high","includeThoughts":true}}})J");
  RequestParams s = base_params("gemini-2.5-pro", "google");
  s.web_search = true;
  s.asked_effort = L::Off;
  b = body(build_gemini_request, s);
  EXPECT_NE(b.find(R"J("tools":[{"google_search":{}}],"generationConfig")J"), std::string::npos)
      << b;
}

}  // namespace
}  // namespace vx::ai
