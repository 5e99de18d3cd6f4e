#include "tools/web/server_blocks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vx::tools {
namespace VX_UNITY_ID {

// Only the address steps matter here; the rest of the web layer is never reached.
class UrlRecorder : public WebService {
 public:
  std::vector<std::string> known;

  std::optional<std::string> normalize_url(std::string_view text) override {
    if (!text.starts_with("https://")) return std::nullopt;
    return std::string(text);
  }
  void remember_url(std::string_view url) override { known.emplace_back(url); }

  std::optional<std::string> lookup_cache(const std::string&) override { return std::nullopt; }
  void store_cache(const std::string&, const std::string&) override {}
  std::expected<Response, std::string> get(const std::string&, const Headers&,
                                           const platform::CancelFlag*, Deadline) override {
    return std::unexpected("unused");
  }
  std::expected<std::string, std::string> decode_page_text(std::string_view) override {
    return std::unexpected("unused");
  }
  bool looks_like_html(std::string_view) override { return false; }
  bool looks_binary(std::string_view) override { return false; }
  std::expected<Page, std::string> html_to_text(std::string_view, std::string_view) override {
    return std::unexpected("unused");
  }
  bool is_challenge_page(const Page&) override { return false; }
  bool lacks_readable_text(std::string_view) override { return false; }
  Results page_answer(std::string_view, const Page&, std::optional<std::string_view>) override {
    return {};
  }
  std::optional<FallbackConfig> fallback() override { return std::nullopt; }
  std::expected<Response, std::string> scrape_post(const std::string&, const Headers&,
                                                   const std::string&, const platform::CancelFlag*,
                                                   Deadline) override {
    return std::unexpected("unused");
  }
  std::expected<std::pair<Page, std::optional<uint64_t>>, std::string> read_scrape_answer(
      Fallback, const Response&, const std::string&, const Headers&, const platform::CancelFlag*,
      Deadline) override {
    return std::unexpected("unused");
  }
  std::string default_scrape_base(Fallback) override { return {}; }
  std::vector<SearchAccount> search_accounts() override { return {}; }
  SearchAttempt search(const SearchAccount&, std::string_view, bool, const platform::CancelFlag*,
                       Deadline) override {
    return {std::unexpected("unused"), std::nullopt};
  }
  std::string format_results(std::string_view, const Results&) override { return {}; }
};

TEST(ServerBlocks, ResultAddressesBecomeKnown) {
  UrlRecorder web;
  ASSERT_TRUE(collect_result_urls(
      web, R"({"type":"web_search_tool_result","tool_use_id":"s1",)"
           R"("content":[{"url":"https://a.example/","type":"web_search_result"},)"
           R"({"type":"web_search_result","url":"https://b.example/x"}]})"));
  ASSERT_TRUE(collect_result_urls(web, R"({"groundingMetadata":{"groundingChunks":[)"
                                       R"({"web":{"uri":"https://c.example/","title":"c"}}]},)"
                                       R"("uri":"https://ignored.example/"})"));
  ASSERT_TRUE(collect_result_urls(web, R"({"type":"text","url":"https://no.example/",)"
                                       R"("annotations":[{"url":"https://d.example/"}]})"));
  EXPECT_EQ(web.known, (std::vector<std::string>{"https://a.example/", "https://b.example/x",
                                                 "https://c.example/", "https://d.example/"}));
}

TEST(ServerBlocks, DepthLimitAndMalformedText) {
  UrlRecorder web;
  std::string deep;
  for (int i = 0; i < 20; ++i) deep += R"({"content":)";
  deep += R"({"type":"url_citation","url":"https://deep.example/"})";
  deep += std::string(20, '}');
  ASSERT_TRUE(collect_result_urls(web, deep));
  EXPECT_TRUE(web.known.empty());
  auto bad = collect_result_urls(web, R"({"citations":[{"url":"https://kept.example/"},{"url":)");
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

}  // namespace
}  // namespace vx::tools
