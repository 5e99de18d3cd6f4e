// Provider-side search blocks: the addresses their results cite, and the result ids that
// pair interrupted calls.
#include "core/providers/server_items.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vx::core {
namespace VX_UNITY_ID {

struct UrlList {
  std::vector<std::string> known;
};

json::JsonResult<void> collect(UrlList& web, std::string_view text) {
  return collect_cited_urls(text, [&](std::string_view url) { web.known.emplace_back(url); });
}

TEST(ServerBlocks, ResultAddressesBecomeKnown) {
  UrlList web;
  ASSERT_TRUE(collect(web, R"({"type":"web_search_tool_result","tool_use_id":"s1",)"
                           R"("content":[{"url":"https://a.example/","type":"web_search_result"},)"
                           R"({"type":"web_search_result","url":"https://b.example/x"}]})"));
  ASSERT_TRUE(collect(web, R"({"groundingMetadata":{"groundingChunks":[)"
                           R"({"web":{"uri":"https://c.example/","title":"c"}}]},)"
                           R"("uri":"https://ignored.example/"})"));
  ASSERT_TRUE(collect(web, R"({"type":"text","url":"https://no.example/",)"
                           R"("annotations":[{"url":"https://d.example/"}]})"));
  EXPECT_EQ(web.known, (std::vector<std::string>{"https://a.example/", "https://b.example/x",
                                                 "https://c.example/", "https://d.example/"}));
}

TEST(ServerBlocks, DepthLimitAndMalformedText) {
  UrlList web;
  std::string deep;
  for (int i = 0; i < 20; ++i) deep += R"({"content":)";
  deep += R"({"type":"url_citation","url":"https://deep.example/"})";
  deep += std::string(20, '}');
  ASSERT_TRUE(collect(web, deep));
  EXPECT_TRUE(web.known.empty());
  auto bad = collect(web, R"({"citations":[{"url":"https://kept.example/"},{"url":)");
  EXPECT_FALSE(bad);
  EXPECT_EQ(web.known, (std::vector<std::string>{"https://kept.example/"}));
}

TEST(ServerBlocks, ResultIdsForInterruptedCalls) {
  EXPECT_EQ(server_call_ref(R"( {"toolResponse":{"name":"s","id":"r1"}})"),
            (std::pair<bool, std::string>{true, "r1"}));
  EXPECT_EQ(server_call_ref(R"({"toolCall":{"id":"c1"},"toolResponse":{"id":"r1"}})"),
            (std::pair<bool, std::string>{false, "c1"}));
  EXPECT_FALSE(server_call_ref(R"({"toolCall":{"name":"x"}})"));
  EXPECT_FALSE(server_call_ref("[]"));

  std::vector<ai::ContentItem> items = {
      ai::ContentItem::make_text("t"),
      ai::ContentItem::make_server("a", R"({"type":"web_search_tool_result"})", ""),
      ai::ContentItem::make_server("a", R"({"type":"web_search_tool_result","tool_use_id":"u1"})",
                                   ""),
      ai::ContentItem::make_server("g", R"({"toolCall":{"id":"c1"}})", ""),
      ai::ContentItem::make_server("g", R"({"toolResponse":{"id":"r2"}})", ""),
  };
  std::size_t at = 0;
  EXPECT_EQ(next_server_result_id(items, at), "u1");
  EXPECT_EQ(next_server_result_id(items, at), "r2");
  EXPECT_FALSE(next_server_result_id(items, at));
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core
