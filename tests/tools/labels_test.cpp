#include "tools/labels.h"

#include <gtest/gtest.h>

#include <string>

namespace vx::tools {
namespace VX_UNITY_ID {

struct LabelCase {
  const char* tool;
  const char* arguments;
  const char* label;
};

TEST(ToolCallLabel, ByTool) {
  const LabelCase cases[] = {
      {"bash", R"({"command":"make\nmake test\nmake install"})", "make …"},
      {"bash", R"({"command":"  ls -la  "})", "ls -la"},
      {"bash", R"({"timeout":5})", R"({"timeout":5})"},
      {"read", R"({"path":"a.txt","offset":10,"limit":20})", "a.txt:10-29"},
      {"read", R"({"path":"a.txt","limit":5})", "a.txt:1-5"},
      {"read", R"({"path":"a.txt","offset":0})", "a.txt"},
      {"read", R"({"path":"a.txt","offset":5,"limit":9223372036854775807})",
       "a.txt:5-9223372036854775807"},
      {"grep", R"({"pattern":"TODO","glob":"*.cc"})", "TODO in . (*.cc)"},
      {"find", R"({"pattern":"*.h","path":"src"})", "*.h in src"},
      {"grep", R"({"path":"src"})", R"({"path":"src"})"},
      {"edit", R"({"path":"x\u001b[31m.c"})", "x^[[31m.c"},
      {"task", R"({"prompt":"look around"})", "look around"},
      {"todo", R"({"items":[]})", "clear"},
      {"todo",
       R"({"items":[{"id":"1","text":"a","state":"done"},{"id":"2","text":"","state":"doing"},)"
       R"({"id":"3","text":"c","state":"todo"}]})",
       "1/3 · #2"},
      {"todo", R"({"items":[{"id":"1","text":"write it","state":"doing"}]})", "0/1 · write it"},
      {"question", R"({"questions":[{"question":"Which  one?","options":[]},{"question":"Now?"}]})",
       "Which one? · Now?"},
      {"question", R"({"questions":"[{\"question\":\"Sure?\"}]"})", "Sure?"},
      {"question", R"({"questions":[{"question":"Paint **red** or ***blue***?"}]})",
       "Paint red or *blue*?"},
      {"job_output", R"({"id":7})", "job 7"},
      {"job_stop", R"({"id":"x"})", R"({"id":"x"})"},
      {"remind", R"({"when":"in 5m"})", "in 5m · "},
      {"cron_create", R"({"when":"0 9 * * *","prompt":"stand up"})", "0 9 * * * · stand up"},
      {"cron_list", "{}", ""},
      {"send_message", R"({"to":"peer","message":"hi\nthere"})", "→ peer · hi …"},
      {"memory_write", R"({"key":"k","deleted":true})", "delete k"},
      {"memory_search", R"({"query":"q"})", "q"},
      {"something", "not json\nsecond", "not json …"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tool_call_label(c.tool, c.arguments), c.label) << c.tool << " " << c.arguments;
}

TEST(ToolCallLabel, WebCallWithCredentialShowsRefusalNotSecret) {
  std::string args =
      R"({"url":"https://x.example/?api_key=sk-ant-api03-)" + std::string(40, 'a') + R"("})";
  auto refusal = scan_web_call_for_secrets("web_fetch", args);
  ASSERT_TRUE(refusal);
  std::string label = tool_call_label("web_fetch", args);
  EXPECT_EQ(label.find("sk-ant"), std::string::npos);
  EXPECT_FALSE(label.empty());
  EXPECT_EQ(tool_call_label("web_fetch", R"({"url":"https://example.com/a"})"),
            "https://example.com/a");
  EXPECT_FALSE(scan_web_call_for_secrets("read", args));
}

TEST(ShellWords, RepoChangingGit) {
  EXPECT_TRUE(runs_repo_changing_git("git -C /tmp/r commit -m x"));
  EXPECT_TRUE(runs_repo_changing_git("cd r && /usr/bin/git push"));
  EXPECT_TRUE(runs_repo_changing_git("git -c a=b --no-pager stash"));
  EXPECT_FALSE(runs_repo_changing_git("git log; echo push"));
  EXPECT_FALSE(runs_repo_changing_git("git -C"));
  EXPECT_FALSE(runs_repo_changing_git("legit commit"));
  std::size_t pos = 0;
  std::string words;
  while (auto w = next_shell_word("a|b&&(c)`d`\u3000e", pos)) words += std::string(*w) + ",";
  EXPECT_EQ(words, "a,b,c,d,e,");
}

TEST(SmallTexts, NoteSafeCountAndPairs) {
  std::string out;
  push_note_safe("a<b>\x1b\n\xC2\x85z", out);
  EXPECT_EQ(out, "abz");
  out.clear();
  push_note_safe(std::string(70, 'x'), out);
  EXPECT_EQ(out.size(), 64u);
  EXPECT_EQ(count_phrase(1, "file"), "1 file");
  EXPECT_EQ(count_phrase(3, "file"), "3 files");
  EXPECT_EQ(count_phrase(0, "file"), "0 files");
  auto [a, b] = string_arg_pair(R"({"old":"x","new":1})", "old", "new");
  EXPECT_EQ(a, "x");
  EXPECT_FALSE(b);
  auto [c, d] = string_arg_pair("{", "old", "new");
  EXPECT_FALSE(c);
  EXPECT_FALSE(d);
}

TEST(SmallTexts, JsonReaders) {
  json::JsonCursor c(R"(["  two   words ", 5])");
  ASSERT_TRUE(json::json_begin_array(c));
  ASSERT_TRUE(*json::json_next_element(c));
  EXPECT_EQ(read_collapsed_string(c), "two words");
  ASSERT_TRUE(*json::json_next_element(c));
  EXPECT_FALSE(read_collapsed_string(c));
  EXPECT_FALSE(*json::json_next_element(c));
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tools
