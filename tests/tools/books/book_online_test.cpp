// The online library's answers as the client reads them: plain JSON or an event stream,
// JSON-RPC errors, errors inside a result with their hints, bodies that hold no JSON or
// nest too deep, and the endpoints that are refused before any connection.
#include <gtest/gtest.h>

#include "support/temp_home.h"
#include "tools/books/online.h"

namespace vx::tools::books {
namespace VX_UNITY_ID {

std::string nested(int levels) {
  std::string v = "1";
  for (int i = 0; i < levels; ++i) v = "[" + v + "]";
  return v;
}

TEST(BooksOnline, ReadsAnswers) {
  struct Case {
    std::string body;
    std::expected<std::string, std::string> want;
  };
  const Case cases[] = {
      {"event: message\r\ndata: {\"result\":{\"content\":[{\"type\":\"text\",\"text\":\"a\"},"
       "{\"type\":\"image\"},{\"text\":\"b\"},{\"text\":3}]}}\n\n",
       "a\nb"},
      {"  {\"jsonrpc\":\"2.0\",\"result\":{\"content\":[]}}  ", ""},
      {"{\"error\":{\"code\":-32000}}", std::unexpected("mirrath: an error")},
      {"{\"error\":{\"message\":\"bad query\"}}", std::unexpected("mirrath: bad query")},
      {"{\"result\":{\"isError\":true,\"content\":[{\"text\":\"{\\\"error\\\":{\\\"message\\\":"
       "\\\"offline\\\",\\\"hint\\\":\\\"later\\\"}}\"}]}}",
       std::unexpected("mirrath: offline (later)")},
      {"{\"result\":{\"isError\":true,\"content\":[{\"text\":\"  plain words \"}]}}",
       std::unexpected("mirrath: plain words")},
      {"<html>busy</html>", std::unexpected("mirrath answered with no JSON")},
      {"{\"jsonrpc\":\"2.0\",\"id\":1}", std::unexpected("mirrath answered with no result")},
      {"{\"result\":{\"content\":[{\"text\":\"x\"}]},\"deep\":" + nested(15) + "}", "x"},
      {"{\"result\":{\"content\":[{\"text\":\"x\"}]},\"deep\":" + nested(16) + "}",
       std::unexpected("mirrath answered with no JSON")},
  };
  for (const auto& c : cases) EXPECT_EQ(read_library_answer(c.body), c.want) << c.body;
}

TEST(BooksOnline, RefusesEndpointsAndScopesBeforeAnyRequest) {
  EXPECT_EQ(check_library_endpoint(std::nullopt).error(), "no online library is set in books.toml");
  EXPECT_EQ(check_library_endpoint("http://pub.example/mcp").error(),
            "http://pub.example/mcp: https only (or localhost)");
  EXPECT_EQ(check_library_endpoint("http://127.0.0.1:9/mcp").value(), "http://127.0.0.1:9/mcp");
  EXPECT_EQ(check_library_endpoint("https://lib.example/mcp").value(), "https://lib.example/mcp");
  // Port 9 would refuse a connection: the scope is refused before one is tried.
  EXPECT_EQ(read_library_source("http://127.0.0.1:9/mcp", "ab", std::nullopt, "page").error(),
            "scope `page`: chunk, neighbors or section");
}

TEST(BooksOnline, ListsLibrariesAndKeepsThemInTheCache) {
  auto list = parse_library_list(
      R"({"libraries":[{"library_id":"laws","name":"Civil\tcode","group":"laws"},)"
      R"({"library_id":"docs"},{"library_id":7,"name":"no"},"x"]})");
  ASSERT_TRUE(list) << list.error();
  const std::vector<OnlineLibrary> want = {{"laws", "Civil\tcode", "", "laws"},
                                           {"docs", "docs", "", ""}};
  EXPECT_EQ(*list, want);
  EXPECT_EQ(parse_library_list("not json").error(), "mirrath: the list of libraries is not JSON");
  EXPECT_TRUE(parse_library_list(R"({"items":[]})").value().empty());

  test::TempDir dir;
  const auto path = (dir.path() / "web-libraries.tsv").string();
  EXPECT_FALSE(read_library_cache(path, 86400));
  test::write_file(path, write_library_cache(*list) + "short\tline\n\tno\tid\there\n");
  const std::vector<OnlineLibrary> back = {{"laws", "Civil code", "", "laws"},
                                           {"docs", "docs", "", ""}};
  EXPECT_EQ(read_library_cache(path, 86400), back);
  EXPECT_FALSE(read_library_cache(path, -1));  // older than allowed
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tools::books
