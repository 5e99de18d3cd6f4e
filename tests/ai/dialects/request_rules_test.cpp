// The content rules shared by the request builders: replayable raw blocks,
// media kinds, carried and described attachments, tool arguments.
#include <gtest/gtest.h>

#include "ai/dialects/request.h"

namespace vx::ai {
namespace VX_UNITY_ID {

TEST(RequestRules, ReplayableRawBlocks) {
  struct Case {
    const char* raw;
    const char* dialect;
    bool want;
  } cases[] = {
      {R"({"type":"web_search_tool_result","content":[]})", "anthropic", true},
      {R"({"type":"web_search_tool_result","content":[]})", "responses", false},
      {R"({"type":"text","text":"a","citations":[]})", "anthropic", false},
      {R"({"type":"text","text":"a","citations":[{"url":"u"}]})", "anthropic", true},
      {R"({"type":"server_tool_use","name":"web_search"})", "anthropic", true},
      {R"({"type":"server_tool_use","name":"web_fetch"})", "anthropic", false},
      {R"( {"type":"redacted_thinking","data":"x"}  )", "anthropic", true},
      {R"({"type":"redacted_thinking","data":"x"}x)", "anthropic", false},
      {R"({"type":"redacted_thinking","type":"redacted_thinking"})", "anthropic", false},
      {R"({"type":5})", "anthropic", false},
      {R"({"type":"text","citations":{}})", "anthropic", false},
      {R"({"type":"message","role":"assistant"})", "responses", true},
      {R"({"type":"message","role":"user"})", "responses", false},
      {R"({"type":"reasoning"})", "responses", true},
      {R"({"type":"web_search_call"})", "responses", true},
      {R"({"text":"a","thoughtSignature":"s"})", "google", true},
      {R"({"text":"a","thoughtSignature":"s","videoMetadata":{}})", "google", false},
      {R"({"toolCall":{"toolType":"GOOGLE_SEARCH_WEB"}})", "google", true},
      {R"({"toolCall":{"toolType":"CODE"}})", "google", false},
      {R"({"thought":true,"thoughtSignature":""})", "google", false},
      {"[1]", "anthropic", false},
      {R"({"type":"reasoning"})", "other", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(can_replay_raw_block(c.raw, c.dialect), c.want) << c.raw << " " << c.dialect;
}

TEST(RequestRules, MediaAndAttachments) {
  EXPECT_EQ(parse_media_kind("IMAGE/PNG"), MediaKind::Png);
  EXPECT_EQ(parse_media_kind("image/jpg"), MediaKind::Unknown);
  EXPECT_EQ(parse_media_kind("application/pdf"), MediaKind::Pdf);
  ContentItem gif;
  gif.kind = ItemKind::Image;
  gif.flag = uint8_t(MediaKind::Gif);
  gif.data = std::make_shared<const std::string>("x");
  ContentItem heic = gif;
  heic.flag = uint8_t(MediaKind::Heic);
  EXPECT_TRUE(is_carried(gif, Dialect::Anthropic));
  EXPECT_FALSE(is_carried(gif, Dialect::Gemini));
  EXPECT_FALSE(is_carried(heic, Dialect::Anthropic));
  EXPECT_FALSE(is_carried(heic, Dialect::Responses));
  EXPECT_TRUE(is_carried(heic, Dialect::Gemini));
  heic.data.reset();
  EXPECT_FALSE(is_carried(heic, Dialect::Gemini));
}

TEST(RequestRules, ToolArguments) {
  struct Case {
    const char* args;
    const char* raw;
  } cases[] = {{"   ", "{}"},
               {"", "{}"},
               {R"({"a":1})", R"({"a":1})"},
               {R"( {"a":[1,2]} )", R"( {"a":[1,2]} )"},
               // A reply cut inside its arguments would make every later body invalid.
               {R"({"path": "b.)", "{}"},
               {R"({"a":1} {"b":2})", "{}"},
               {"nul", "{}"}};
  for (const Case& c : cases) {
    json::JsonWriter w;
    write_tool_arguments_raw(w, c.args);
    EXPECT_EQ(w.text(), c.raw) << c.args;
  }
  EXPECT_EQ(tool_arguments_text(" \n"), "{}");
  EXPECT_EQ(tool_arguments_text("{\"a\""), "{\"a\"");
}

}  // namespace
}  // namespace vx::ai

#include "ai/dialects/request_anthropic.h"
#include "ai/dialects/request_gemini.h"
#include "ai/dialects/request_openai.h"
#include "platform/text/utf8.h"

namespace vx::ai {
namespace VX_UNITY_ID {

// A tool's output or a pasted text may hold bytes that are not UTF-8: every
// body stays valid text, the bad bytes written as U+FFFD.
TEST(RequestRules, BodiesStayValidUtf8) {
  std::vector<Message> conv = {{Role::User,
                                {ContentItem::make_text("bad \xff byte"),
                                 ContentItem::make_tool_result("c\xfe", "out\xc3", false)}},
                               {Role::Assistant,
                                {ContentItem::make_tool_use("c\xfe", "read\xff", "{}"),
                                 ContentItem::make_text("\xe2\x82")}}};
  using Builder = std::string_view (*)(json::JsonWriter&, const RequestParams&);
  for (Builder b : {Builder(build_anthropic_request), Builder(build_chat_completions_request),
                    Builder(build_responses_request), Builder(build_gemini_request)}) {
    RequestParams p;
    p.model = "m\xff";
    p.system = "sys\xc0";
    p.messages = conv;
    json::JsonWriter w;
    std::string_view body = b(w, p);
    EXPECT_TRUE(platform::utf8_is_valid(body)) << body;
    EXPECT_NE(body.find("bad \xEF\xBF\xBD byte"), std::string_view::npos) << body;
  }
}

}  // namespace
}  // namespace vx::ai
