// books.toml read leniently and written whole: escapes, names, foreign sections, and the
// control characters that could forge lines refused on writing.
#include "core/books/books_toml.h"

#include <gtest/gtest.h>

namespace vx::core::books {
namespace VX_UNITY_ID {

TEST(BooksToml, ReadsLenientlyAndKeepsForeignSections) {
  const std::string text =
      "# comment\r\n"
      "shelf = \"/s\\\\x \\\"q\\\"\"\r\n"
      "online = \"\"\n"
      "junk line\n"
      "[[project]]\n"
      "path = \"/p\"\n"
      "server = \"other\"\n"
      "books = \"a .. b/c ok " +
      std::string(201, 'x') + " " + std::string(200, 'y') +
      "\"\n"
      "shelf = \"/ignored\"\n"
      "[[project]]\n"
      "books = \"lost\"\n"
      "[[project]]\n"
      "path = \"/open\n"
      "books = \"z\"\n";
  const BooksSettings s = parse_books_toml(text);
  EXPECT_EQ(s.shelf, "/s\\x \"q\"");
  EXPECT_FALSE(s.online);
  ASSERT_EQ(s.projects.size(), 2u);  // the section without a path goes
  EXPECT_EQ(s.projects[0], (ProjectBooks{"/p", "other", {"a", "ok", std::string(200, 'y')}}));
  EXPECT_EQ(s.projects[1], (ProjectBooks{"\"/open", "mirrath", {"z"}}));
  // Written and read back the same; the server is escaped too.
  BooksSettings round = s;
  round.projects[0].server = "odd \"server\"";
  const auto written = write_books_toml(round);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(parse_books_toml(*written), round);
  EXPECT_EQ(*write_books_toml({}),
            "# mirrath's shelf and the books on, per project (F3 \u2192 Books, /books).\n"
            "# Written by vexmoor.\n");
  EXPECT_EQ(*write_books_toml({{{"/p", "mirrath", {"a", "b"}}}, {}, {}}),
            "# mirrath's shelf and the books on, per project (F3 \u2192 Books, /books).\n"
            "# Written by vexmoor.\n\n[[project]]\npath = \"/p\"\nserver = \"mirrath\"\nbooks = "
            "\"a b\"\n");
}

TEST(BooksToml, ALineBreakInAValueIsRefused) {
  BooksSettings s;
  s.projects.push_back({"/p\n[[project]]\npath = \"/forged\"", "mirrath", {"a"}});
  const auto written = write_books_toml(s);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(),
            "books.toml: the path holds a control character, which cannot be written");
  EXPECT_FALSE(is_book_name("..."));
  EXPECT_FALSE(is_book_name(""));
  EXPECT_TRUE(is_book_name("b.c-d_e"));
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core::books
