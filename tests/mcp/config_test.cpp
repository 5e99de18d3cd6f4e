// mcp.toml: what a file gives, and the one sentence for each way it can be wrong.
#include "mcp/config.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/child_env.h"
#include "platform/process.h"

namespace vx::mcp {
namespace VX_UNITY_ID {

TEST(McpConfig, ReadsServersInFileOrder) {
  auto r = read_mcp_config(
      "# servers\r\n\n[[server]]\nname = fs\nsummary = \"files # of the project\"\ncommand = npx\n"
      "args = -y  server-filesystem /tmp\ntimeout = \"1.5\"\n[[server]]\nname=web # the web one\n"
      "url = \"https://h.example/mcp#x\" # comment\nheader = X-Key:abc\nheader = Y: two words\n"
      "timeout = 2e1s\n[[server]]\nname = t\nurl = http://LOCALHOST:8/mcp\ntoken_env = MY_TOKEN\n"
      "timeout = 30s");
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 3u);
  const auto& fs = (*r)[0];
  EXPECT_EQ(fs.summary, "files # of the project");
  EXPECT_EQ(fs.args, (std::vector<std::string>{"-y", "server-filesystem", "/tmp"}));
  EXPECT_EQ(fs.timeout, std::chrono::milliseconds(1500));
  EXPECT_EQ((*r)[1].name, "web");
  EXPECT_EQ((*r)[1].url, "https://h.example/mcp#x");
  EXPECT_EQ((*r)[1].header, (std::vector<std::string>{"X-Key:abc", "Y: two words"}));
  EXPECT_EQ((*r)[1].timeout, std::chrono::seconds(20));
  EXPECT_EQ((*r)[2].timeout, std::chrono::seconds(30));
  EXPECT_TRUE(read_mcp_config("# nothing\n\n   \n")->empty());
}

// `args` as a TOML array is the list of its quoted texts, each one argument
// whatever it holds; the plain form is still split at white space.
TEST(McpConfig, ArgsWrittenAsAnArrayAreItsTexts) {
  struct Case {
    std::string value;
    std::vector<std::string> args;
  } cases[] = {
      {R"(["-y", "b"])", {"-y", "b"}},
      {R"([ "two words", 'C:\dir\' , "a \"q\" \\ b", "x#y", ])",
       {"two words", "C:\\dir\\", "a \"q\" \\ b", "x#y"}},
      {R"(["a\"b", "#1", '#x', "\\", '"#'])", {"a\"b", "#1", "#x", "\\", "\"#"}},
      {"[]", {}},
      {"[\"\"]", {""}},
      {"\"[not an array\"", {"[not", "an", "array"}},
  };
  for (const Case& c : cases) {
    auto r = read_mcp_config("[[server]]\nname=a\ncommand=x\nargs = " + c.value + " # note");
    ASSERT_TRUE(r) << c.value << ": " << r.error();
    EXPECT_EQ(r->front().args, c.args) << c.value;
  }
  for (std::string_view bad : {R"(["-y", b])", R"(["-y" "b"])", R"(["open)", R"(["\n"])", "[",
                               R"(["a",,"b"])"}) {
    auto r = read_mcp_config("[[server]]\nname=a\ncommand=x\nargs = " + std::string(bad));
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "line 4: `args` is words, or an array of quoted texts on one line such as "
                         "[\"-y\", \"server\"], and `" +
                             std::string(bad) + "` is not");
  }
}

TEST(McpConfig, EveryErrorHasItsSentence) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::string s = "[[server]]\nname = a\n";
  const Case cases[] = {
      {"[server]", "line 1: unknown section `[server]`"},
      {"\n[[ server ]]", "line 2: unknown section `[[ server ]]`"},
      {"name = a", "line 1: a field outside a `[[server]]` section"},
      {s + "command", "line 3: expected `key = value`"},
      {s + "colour = red", "line 3: unknown field `colour`"},
      {s + "header = nocolon",
       "line 3: `header` is `name: value` on one line, and `nocolon` is not"},
      {s + "header = X Y: z", "line 3: `header` is `name: value` on one line, and `X Y: z` is not"},
      {s + "timeout = 0", "line 3: `timeout` is seconds, a positive number, and `0` is not"},
      {s + "timeout = -1", "line 3: `timeout` is seconds, a positive number, and `-1` is not"},
      {s + "timeout = 1e9s", "line 3: `timeout` is seconds, a positive number, and `1e9s` is not"},
      {s + "timeout = inf", "line 3: `timeout` is seconds, a positive number, and `inf` is not"},
      {s + "timeout = abc", "line 3: `timeout` is seconds, a positive number, and `abc` is not"},
      {s, "server `a`: a `name` and exactly one of `command` or `url` are needed"},
      {"[[server]]\nname=a\ncommand=\"\"",
       "server `a`: a `name` and exactly one of `command` or `url` are needed"},
      {s + "command = x\nurl = https://h/",
       "server `a`: a `name` and exactly one of `command` or `url` are needed"},
      {s + "url = https://h/\nargs = x",
       "server `a`: `args` is for a `command`, a `url` takes none"},
      {s + "url = https://h/\ntoken_env = A\ntoken_file = b",
       "server `a`: `token_env` and `token_file` name the same token — one of them"},
      {s + "url = h/mcp", "server `a`: `url` must be http:// or https://"},
      {s + "url = HTTPS://h/", "server `a`: `url` must be http:// or https://"},
      {s + "url = https://u:p@h/",
       "server `a`: credentials go in `token_env` or `token_file`, not in the `url`"},
      {s + "url = http://h.example/\ntoken_file = t",
       "server `a`: a token goes over https only (or to localhost)"},
      {s + "url = http://h.example/\nheader = Authorization: Bearer x",
       "server `a`: a `header` goes over https only (or to localhost)"},
      {s + "command = x\nheader = a: b",
       "server `a`: `token_env`, `token_file` and `header` are for a `url` server"},
      {s + "command = x\n" + s + "command = y", "server `a` is described twice"},
  };
  for (const auto& c : cases) {
    auto r = read_mcp_config(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(McpConfig, TokenEnvNamesJoinTheChildScrubOnce) {
  const std::string file =
      "[[server]]\nname=a\nurl=https://h/\ntoken_env=VX_MCP_TEST_TOKEN\n"
      "[[server]]\nname=b\nurl=https://h/\ntoken_env=OPENAI_API_KEY\n";
  ASSERT_TRUE(read_mcp_config(file));
  ASSERT_TRUE(read_mcp_config(file));
  ::setenv("VX_MCP_TEST_TOKEN", "secret", 1);
  auto env = platform::Environment::of_process();
  core::scrub_provider_env(env);
  EXPECT_FALSE(env.get("VX_MCP_TEST_TOKEN"));
  const auto& entries = env.entries();
  EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                          [](const std::string& e) { return e.starts_with("VX_MCP_TEST_TOKEN="); }),
            0);
  ::unsetenv("VX_MCP_TEST_TOKEN");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::mcp
