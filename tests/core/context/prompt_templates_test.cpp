#include "core/context/prompt_templates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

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
}  // namespace vx::core
