// A finished reply's drafts become content items; provider blocks are edited
// in place; attachment descriptions and byte sizes.
#include "ai/reply/reply_items.h"

#include <gtest/gtest.h>

#include "ai/delta_log.h"
#include "ai/dialects/decode.h"
#include "ai/reply/reply_reader.h"

namespace vx::ai {
namespace VX_UNITY_ID {

ToolCallDraft draft(BlockKind kind, std::string text = {}) {
  ToolCallDraft d;
  d.kind = kind;
  d.text = std::move(text);
  return d;
}

TEST(ReplyItems, PlainDrafts) {
  ToolCallDraft call = draft(BlockKind::ToolCall);
  call.id = "toolu_1";
  call.name = "read";
  auto item = draft_to_content_item(call, nullptr);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->arguments, "{}");
  call.name.clear();
  EXPECT_FALSE(draft_to_content_item(call, nullptr));

  ToolCallDraft think = draft(BlockKind::Thinking);
  EXPECT_FALSE(draft_to_content_item(think, nullptr));
  think.signature = "sig";
  auto t = draft_to_content_item(think, nullptr);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->kind, ItemKind::Thinking);
  EXPECT_EQ(t->text, "");

  FollowUps f;
  ToolCallDraft only_follow_ups =
      draft(BlockKind::Text, "<vexmoor-follow-ups>[\"a\",\"b\",\"c\"]</vexmoor-follow-ups>");
  EXPECT_FALSE(draft_to_content_item(only_follow_ups, &f));
  EXPECT_EQ(f.prompts, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_FALSE(draft_to_content_item(draft(BlockKind::Other, "x"), nullptr));
  EXPECT_FALSE(draft_to_content_item(draft(BlockKind::Text), nullptr));
}

// The history keeps an answer for the rest of the session: it comes out without the room
// its string grew while it streamed.
TEST(ReplyItems, TextsComeOutFittedToTheirSize) {
  ReplyAssembler a;
  std::string want;
  for (int i = 0; i < 300; ++i) {
    const std::string piece = "the next words of answer " + std::to_string(i) + ", ";
    push_reply_delta(a, ReplyDelta::text(0, json::JsonStr{piece}));
    push_reply_delta(a, ReplyDelta::args(1, json::JsonStr{piece}));
    want += piece;
  }
  push_reply_delta(a, ReplyDelta::block_start(BlockKind::ToolCall, 1, {"toolu_1"}, {"write"}));
  std::vector<ContentItem> items = take_reply_blocks(a);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].text, want);
  EXPECT_LT(items[0].text.capacity(), want.size() + 16);
  EXPECT_LT(items[1].arguments.capacity(), want.size() + 16);
}

// A text streamed past the piece size is kept in pieces and comes out whole.
TEST(ReplyItems, LongStreamedTextComesOutWhole) {
  const std::string chunk(1000 * 1000 - 3, 'x');
  ReplyAssembler a;
  std::string want;
  for (int i = 0; i < 70; ++i) {
    const std::string piece = chunk + std::to_string(100 + i);
    push_reply_delta(a, ReplyDelta::text(0, json::JsonStr{piece}));
    push_reply_delta(a, ReplyDelta::args(1, json::JsonStr{piece}));
    want += piece;
  }
  push_reply_delta(a, ReplyDelta::text(0, json::JsonStr{"\\u00e9", true}));
  want += "\xC3\xA9";
  push_reply_delta(a, ReplyDelta::block_start(BlockKind::ToolCall, 1, {"toolu_1"}, {"write"}));
  ASSERT_EQ(a.drafts.size(), 2u);
  EXPECT_FALSE(a.drafts[0].earlier.empty());
  std::vector<ContentItem> items = take_reply_blocks(a);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].text, want);
  EXPECT_EQ(items[1].arguments.size(), want.size() - 2);
}

// Pieces of every size, some with escapes, cross the boundaries of the small and the long
// pieces: what was told as it came, a copy of the draft midway, and the item at the end all
// read the text as it was sent.
TEST(ReplyItems, TextKeptInPiecesReadsAsSent) {
  ReplyAssembler a;
  std::string want, told;
  ToolCallDraft midway;
  auto tell = [&](const ReplyNotice& n) {
    if (n.kind == NoticeKind::Answer) told += n.text;
  };
  std::string piece;
  for (size_t i = 0; want.size() < 9 * 1024 * 1024 + 12345; ++i) {
    piece.assign(1 + (i * 7919) % 5000, static_cast<char>('a' + i % 26));
    if (i % 3 == 0) {
      collect_turn_answer(a, tell, ReplyDelta::text(0, json::JsonStr{piece + "\\u00e9", true}));
      want += piece + "\xC3\xA9";
    } else {
      collect_turn_answer(a, tell, ReplyDelta::text(0, json::JsonStr{piece}));
      want += piece;
    }
    if (i == 2000) midway = a.drafts[0];
  }
  ASSERT_FALSE(a.drafts[0].earlier.empty());
  EXPECT_EQ(told, want);
  join_draft_text(midway);
  EXPECT_EQ(midway.text, want.substr(0, midway.text.size()));
  EXPECT_GT(midway.text.size(), 64u * 1024);
  std::vector<ContentItem> items = take_reply_blocks(a);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].text, want);
}

TEST(ReplyItems, CitationsWithoutRawBlock) {
  ToolCallDraft d = draft(BlockKind::Text, "It \"shipped\".");
  d.citations = {R"({"url":"u1"})", R"({"url":"u2"})"};
  auto item = draft_to_content_item(d, nullptr);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->kind, ItemKind::Server);
  EXPECT_EQ(item->server,
            R"({"type":"text","text":"It \"shipped\".","citations":[{"url":"u1"},{"url":"u2"}]})");
  EXPECT_EQ(item->text, "It \"shipped\".\nu1\nu2");
}

TEST(ReplyItems, RawTextBlocksReceiveTextAndCitations) {
  struct Case {
    std::string raw;
    std::string want;
  } cases[] = {
      {R"({"type":"text","text":"","citations":[]})",
       R"({"type":"text","text":"new","citations":[{"c":1}]})"},
      {R"({"type":"text","text":"","citations":[{"c":0}]})",
       R"({"type":"text","text":"new","citations":[{"c":0},{"c":1}]})"},
      {R"({"type":"text","text":""})", R"({"type":"text","text":"new","citations":[{"c":1}]})"},
  };
  for (const Case& c : cases) {
    ToolCallDraft d = draft(BlockKind::ServerBlock, "new");
    d.raw = c.raw;
    d.text_block = true;
    d.streamed_text = true;
    d.citations = {R"({"c":1})"};
    auto item = draft_to_server_item(d, nullptr);
    ASSERT_TRUE(item) << c.raw;
    EXPECT_EQ(item->server, c.want);
  }
  ToolCallDraft bad = draft(BlockKind::ServerBlock, "new");
  bad.raw = R"({"type":"text","text":"","citations":{}})";
  bad.text_block = true;
  bad.citations = {"{}"};
  EXPECT_FALSE(draft_to_server_item(bad, nullptr));
}

TEST(ReplyItems, ServerToolInput) {
  ToolCallDraft d = draft(BlockKind::ServerBlock, R"( {"query":"rust"} )");
  d.raw = R"({"type":"server_tool_use","name":"web_search","input":{}})";
  auto item = draft_to_server_item(d, nullptr);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->server,
            R"({"type":"server_tool_use","name":"web_search","input": {"query":"rust"} })");
  EXPECT_EQ(item->text, "rust");
  d.text = "[1]";
  EXPECT_FALSE(draft_to_server_item(d, nullptr));
  d.text = "   ";
  EXPECT_FALSE(draft_to_server_item(d, nullptr));
}

TEST(ReplyItems, FollowUpsCutFromReadableTextOnly) {
  ToolCallDraft d =
      draft(BlockKind::Text,
            "Answer.\n<vexmoor-follow-ups>[\"next\",\"more\",\"ship\"]</vexmoor-follow-ups>");
  d.citations = {R"({"title":"T"})"};
  FollowUps f;
  auto item = draft_to_server_item(d, &f);
  ASSERT_TRUE(item);
  EXPECT_NE(item->server.find("vexmoor-follow-ups"), std::string::npos);
  EXPECT_EQ(item->text, "Answer.\nT");
  EXPECT_EQ(f.prompts, (std::vector<std::string>{"next", "more", "ship"}));
}

TEST(ReplyItems, CollectAndServerBlockTests) {
  std::string out;
  ASSERT_TRUE(collect_json_text(
      R"({"type":"web_search_result","title":"Rust","url":"https://e.org","encrypted_content":"xx","page_age":"1 day"})",
      out, 0, nullptr));
  EXPECT_EQ(out, "Rust\nhttps://e.org\n1 day");
  std::string deep;
  for (int i = 0; i < 16; ++i) deep += R"({"content":)";
  deep += R"("hidden")";
  deep += std::string(16, '}');
  out.clear();
  ASSERT_TRUE(collect_json_text(deep, out, 0, nullptr));
  EXPECT_EQ(out, "");

  EXPECT_FALSE(is_server_block(R"({"type":"reasoning","x":1})"));
  EXPECT_FALSE(is_server_block(R"({"text":"a"})"));
  EXPECT_TRUE(is_server_block(R"({"text":"a","groundingMetadata":{}})"));
  EXPECT_TRUE(is_server_block("{}"));
  EXPECT_TRUE(is_server_block("[1]"));
  EXPECT_TRUE(is_server_block(R"({"type":"web_search_call"})"));
}

TEST(ReplyItems, ByteSizesAndDescriptions) {
  struct Case {
    uint64_t n;
    const char* want;
  } cases[] = {{1023, "1023 B"},     {1024, "1 KB"},
               {1536, "1.5 KB"},     {10240, "10 KB"},
               {125000, "122 KB"},   {1048063, "1023 KB"},
               {1048064, "1 MB"},    {2000000, "1.9 MB"},
               {1073217536, "1 GB"}, {UINT64_MAX, "17179869184 GB"}};
  for (const Case& c : cases) EXPECT_EQ(format_byte_size(c.n), c.want) << c.n;

  ContentItem img;
  img.kind = ItemKind::Image;
  img.flag = uint8_t(MediaKind::Png);
  img.width = 800;
  img.height = 600;
  img.size = 125000;
  EXPECT_EQ(describe_attachment_block(img), "image 800×600, 122 KB");
  img.width = 0;
  EXPECT_EQ(describe_attachment_block(img), "image, 122 KB");
  ContentItem pdf;
  pdf.kind = ItemKind::Document;
  pdf.flag = uint8_t(MediaKind::Pdf);
  pdf.pages = 12;
  pdf.size = 2000000;
  EXPECT_EQ(describe_attachment_block(pdf), "PDF document, 12 pp., 1.9 MB");
  EXPECT_FALSE(describe_attachment_block(ContentItem::make_text("x")));
}

// A whole recorded reply through the collector: its blocks become the items
// that the next request sends back.
TEST(ReplyItems, AssembledRepliesBecomeItems) {
  struct Case {
    const char* file;
    Wire wire;
    std::vector<ItemKind> kinds;
  } cases[] = {
      {"anthropic_turn.sse",
       Wire::Anthropic,
       {ItemKind::Thinking, ItemKind::Text, ItemKind::ToolUse, ItemKind::ToolUse}},
      {"anthropic_search.sse",
       Wire::Anthropic,
       {ItemKind::Server, ItemKind::Server, ItemKind::Server, ItemKind::Server}},
      {"responses_turn.sse",
       Wire::Responses,
       {ItemKind::Server, ItemKind::ToolUse, ItemKind::ToolUse}},
      {"responses_search.sse", Wire::Responses, {ItemKind::Server, ItemKind::Server}},
      {"chat_turn.sse",
       Wire::ChatCompletions,
       {ItemKind::Thinking, ItemKind::Text, ItemKind::ToolUse, ItemKind::ToolUse}},
      {"gemini_search.sse",
       Wire::Gemini,
       {ItemKind::Server, ItemKind::Server, ItemKind::Text, ItemKind::Server, ItemKind::Text}},
      {"gemini_turn.sse",
       Wire::Gemini,
       {ItemKind::Thinking, ItemKind::Text, ItemKind::Server, ItemKind::Text, ItemKind::ToolUse,
        ItemKind::ToolUse, ItemKind::Text}},
  };
  for (const Case& c : cases) {
    ReplyAssembler a;
    ReplyDecodeState st;
    auto sink = [&](const ReplyDelta& d) { push_reply_delta(a, d); };
    for (const std::string& e : fixture::fixture_events(fixture::read_fixture(c.file)))
      decode_reply_event(st, c.wire, sink, e);
    std::vector<ContentItem> items = take_reply_blocks(a);
    std::vector<ItemKind> kinds;
    for (const ContentItem& i : items) kinds.push_back(i.kind);
    EXPECT_EQ(kinds, c.kinds) << c.file;
    EXPECT_TRUE(a.drafts.empty());
    if (std::string_view(c.file) == "anthropic_turn.sse") {
      EXPECT_EQ(items[0].signature, "EqQBCgIYAh");
      EXPECT_EQ(items[2].arguments, "{\"path\": \"a.txt\"}");
      EXPECT_EQ(a.usage.input, 105u);
    }
    if (std::string_view(c.file) == "anthropic_search.sse") {
      EXPECT_EQ(
          items[2].server,
          R"({"type":"text","text":"It shipped.","citations":[{"type":"web_search_result_location","url":"https://example.org/r","title":"Rust","cited_text":"Rust 2026"}]})");
      EXPECT_EQ(
          items[0].server,
          R"({"type":"server_tool_use","id":"srvtoolu_1","name":"web_search","input":{"query":"rust 2026"}})");
    }
  }
}

}  // namespace VX_UNITY_ID
}  // namespace vx::ai
