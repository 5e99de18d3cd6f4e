#include <gtest/gtest.h>

#include "tools/book_tools.h"

namespace vx::tools {
namespace VX_UNITY_ID {

// Only the listing matters here; every other operation is never reached.
class ListingBooks : public BookService {
 public:
  std::expected<SourceListing, std::string> answer;
  int reports = 0;

  std::expected<SourceListing, std::string> list_book_sources(
      const ListingProgress& progress) override {
    progress({{"partial", "Partial", "shelf"}}, {});
    progress({{"partial", "Partial", "shelf"}}, {"partial"});
    reports += 2;
    return answer;
  }
  std::vector<std::string> books_on_for_project() override { return {}; }
  std::expected<std::shared_ptr<const Book>, std::string> open_book(const std::string&) override {
    return std::unexpected(std::string("no"));
  }
  std::string book_version_tag(const Book&) override { return "00000000"; }
  std::expected<std::string, std::string> read_book_chunk(const Book&, size_t) override {
    return std::unexpected(std::string("no"));
  }
  Ranked books_term_search(const Book&, std::string_view, size_t) override { return {}; }
  Ranked books_search(const Book&, std::string_view, size_t) override { return {}; }
  std::expected<std::string, std::string> library_endpoint() override {
    return std::unexpected(std::string("no"));
  }
  std::expected<std::string, std::string> call_library_tool(const std::string&, std::string_view,
                                                            const std::string&) override {
    return std::unexpected(std::string("no"));
  }
  std::expected<OnlineRead, std::string> read_online_source(const std::string&, std::string_view,
                                                            std::optional<std::string_view>,
                                                            std::string_view) override {
    return std::unexpected(std::string("no"));
  }
};

TEST(BookSources, QuietListingDropsReportsAndPassesTheResultThrough) {
  ListingBooks books;
  const std::vector<BookService::BookSource> sources = {{"shelf-a", "A", "shelf"},
                                                        {"web-1", "Library", "docs"}};
  books.answer = BookService::SourceListing{sources, {"shelf-a"}};
  auto got = list_book_sources_quietly(books);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->sources, sources);
  EXPECT_EQ(got->on, (std::vector<std::string>{"shelf-a"}));
  EXPECT_EQ(books.reports, 2);

  books.answer = std::unexpected(std::string("the shelf directory cannot be read"));
  auto failed = list_book_sources_quietly(books);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "the shelf directory cannot be read");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tools
