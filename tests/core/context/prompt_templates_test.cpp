#include "core/context/prompt_templates.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "core/context/template_read.h"
#include "support/temp_home.h"

namespace vx::core {
namespace VX_UNITY_ID {

TEST(PromptTemplates, Expansion) {
  struct Case {
    const char* text;
    const char* args;
    const char* expanded;
  } cases[] = {
      {"Review this.", "src/a.c  fast", "Review this.\n\nsrc/a.c  fast"},
      {"Review this.", "", "Review this."},
      {"Look at $2 then $1.", "only", "Look at  then only."},
      {"All: $ARGUMENTS!", "a b", "All: a b!"},
      {"cost $0 and $x and $arguments", "z", "cost $0 and $x and $arguments\n\nz"},
      {"trailing $", "", "trailing $"},
      {"$9$1", "a\u3000b", "a"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(expand_prompt_template(c.text, c.args), c.expanded) << c.text;
}

TEST(PromptTemplates, ListingTakesOnlyMarkdownFiles) {
  test::TempDir dir;
  for (const char* name : {"review.md", "notes.txt", ".md", "two.parts.md", "README"})
    std::ofstream(dir.path() / name) << "x";
  std::filesystem::directory_iterator listing(dir.path());
  std::vector<std::string> names;
  while (auto t = next_prompt_template_file(listing)) {
    EXPECT_EQ(t->path, dir.path() / (t->name + ".md"));
    names.push_back(t->name);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"review", "two.parts"}));
}

}  // namespace
TEST(PromptTemplates, ReadingRefusesWhatIsNotARegularFileOfSensibleSize) {
  test::TempDir dir;
  const auto at = [&](const char* name) { return PromptTemplateFile{name, dir.path() / name}; };
  std::ofstream(dir.path() / "review.md") << "Review $1.";
  ASSERT_EQ(::mkfifo((dir.path() / "pipe.md").c_str(), 0600), 0);
  std::ofstream(dir.path() / "huge.md").close();
  std::filesystem::resize_file(dir.path() / "huge.md", std::uintmax_t{20} << 30);
  EXPECT_EQ(read_prompt_template(at("review.md")).value_or(""), "Review $1.");
  // Neither waits: the pipe for a writer, the sparse file for 20 GiB of reading.
  EXPECT_EQ(read_prompt_template(at("pipe.md")).error(),
            (dir.path() / "pipe.md").string() +
                ": it is not a regular file (a pipe, a device or a socket)");
  EXPECT_EQ(
      read_prompt_template(at("huge.md")).error(),
      (dir.path() / "huge.md").string() + ": it is larger than 1 MiB, the most this file may hold");
}

}  // namespace vx::core
