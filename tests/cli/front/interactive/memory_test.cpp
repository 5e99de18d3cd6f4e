// `/memory add` and `/memory rm` end to end: the real program in tmux against the scripted
// provider on 127.0.0.1; each edit runs on a thread of its own and its outcome comes back
// through the memory's change listener as a notice.
#include <gtest/gtest.h>

#include <string>

#include "support/http_server.h"
#include "support/temp_home.h"
#include "support/tmux_run.h"

namespace vx::cli {
namespace VX_UNITY_ID {

using test::have_tmux;
using test::TmuxRun;
using test::type_line;

// The project's memory file, wherever the session keyed it.
std::string memory_lines(const TmuxRun& t) {
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(t.home().data_dir(), ec))
    if (e.path().filename() == "memory" && e.path().parent_path().parent_path().filename() == "sessions")
      return test::read_file(e.path());
  return {};
}

TEST(InteractiveMemory, AddAndRemoveByWords) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  TmuxRun t(server.url("/v1/messages"), "--permission auto");
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();

  type_line(t, "/memory add build.musl static needs musl-gcc");
  EXPECT_TRUE(t.wait_for_text("remembered `build.musl` (project, revision 1)")) << t.screen();
  EXPECT_NE(memory_lines(t).find(R"({"k":"build.musl","r":1,"t":"static needs musl-gcc","s":"person","at":)"),
            std::string::npos)
      << memory_lines(t);
  type_line(t, "/memory add build.musl static needs musl-gcc");
  EXPECT_TRUE(t.wait_for_text("`build.musl` already says that (revision 1)")) << t.screen();
  type_line(t, "/memory add auth.pw password=abcdefghijklmnop");
  EXPECT_TRUE(t.wait_for_text("not saved: it looks like a credential")) << t.screen();
  EXPECT_EQ(memory_lines(t).find("abcdefghijklmnop"), std::string::npos);

  type_line(t, "/memory rm two words");
  EXPECT_TRUE(t.wait_for_text("`/memory add [--global] KEY TEXT` · `/memory rm KEY`")) << t.screen();
  type_line(t, "/memory rm Build.Musl");
  EXPECT_TRUE(t.wait_for_text("deleted `build.musl` from the project memory")) << t.screen();
  EXPECT_NE(memory_lines(t).find(R"({"k":"build.musl","r":2,"x":1,"at":)"), std::string::npos)
      << memory_lines(t);
  type_line(t, "/memory");
  EXPECT_TRUE(t.wait_for_text("nothing remembered yet: Ctrl+N writes a fact")) << t.screen();
  t.send_keys("Escape");
  EXPECT_TRUE(test::gone(t, "nothing remembered yet")) << t.screen();
  test::quit(t);
  EXPECT_TRUE(server.requests().empty());  // nothing of it went to the model
}

// The sidebar's Memory section follows the facts as they change: their
// count, this session's edits by hand and the age of the last write.
TEST(InteractiveMemory, TheSidebarCountsTheFacts) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  test::TmuxOptions options;
  options.settings = "";  // the sidebar as a person has it: shown from 120 columns
  TmuxRun t(server.url("/v1/messages"), "--permission auto", {}, options);
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  EXPECT_EQ(t.screen().find("Memory"), std::string::npos) << t.screen();
  type_line(t, "/memory add build.musl static needs musl-gcc");
  EXPECT_TRUE(t.wait_for_text("Memory 1 · +1 this session")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("by hand +1")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("last now")) << t.screen();
  type_line(t, "/memory add build.cc clang-19 builds it");
  EXPECT_TRUE(t.wait_for_text("Memory 2 · +2 this session")) << t.screen();
  type_line(t, "/memory rm build.musl");
  EXPECT_TRUE(t.wait_for_text("Memory 1 · +2 −1 this session")) << t.screen();
  test::quit(t);
}

TEST(InteractiveMemory, OffInTheSettings) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  test::TmuxOptions options;
  options.settings = "sidebar = \"off\"\nmemory = \"off\"\n";
  TmuxRun t(server.url("/v1/messages"), "--permission auto", {}, options);
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  type_line(t, "/memory add build.musl static needs musl-gcc");
  EXPECT_TRUE(t.wait_for_text("the memory is off: `memory = \"on\"` in settings.toml")) << t.screen();
  test::quit(t);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
