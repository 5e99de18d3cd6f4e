// The code index in the interactive session, end to end: the real program in
// tmux against the scripted provider, building, showing and dropping the
// index of a small project.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/http_server.h"
#include "tools/index/advice.h"
#include "support/temp_home.h"
#include "support/tmux_run.h"

namespace vx::cli {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::optional<fs::path> find_index_file(const fs::path& under) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(under, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->path().filename() == "index.v3.bin") return it->path();
  return std::nullopt;
}

TEST(InteractiveIndex, BuildsShowsAndDropsTheIndex) {
  if (!test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  test::TempDir project;
  for (int i = 0; i < 12; ++i)
    test::write_file(project.path() / "src" / ("m" + std::to_string(i) + ".cpp"),
                     "int module_" + std::to_string(i) + "() { return 0; }\n");
  test::TmuxOptions options;
  options.settings = "sidebar = \"off\"\nindex = \"on\"\n";
  options.directory = project.path();
  test::TmuxRun t(server.url("/v1/messages"), "--permission auto", {}, options);
  ASSERT_TRUE(t.wait_for_text("code index ready: 12 files")) << t.screen();
  auto file = find_index_file(t.home().root());
  ASSERT_TRUE(file);
  EXPECT_EQ(test::read_file(*file).substr(0, 12), std::string("vexmoori\x03\0\0\0", 12));

  test::type_line(t, "/index");
  // The index file's few KiB as they are, not rounded up to a mebibyte.
  const std::string size = tools::index::readable_size(std::filesystem::file_size(*file));
  EXPECT_TRUE(size.ends_with(" KiB")) << size;
  EXPECT_TRUE(t.wait_for_text("code index (on): 12 files, 12 symbols, " + size + ",")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("ago · ")) << t.screen();

  test::type_line(t, "/index off");
  EXPECT_TRUE(t.wait_for_text("code index off: written into settings.toml")) << t.screen();
  test::type_line(t, "/index");
  EXPECT_TRUE(t.wait_for_text("code index (off): off")) << t.screen();
  test::type_line(t, "/index build");
  EXPECT_TRUE(t.wait_for_text("the code index is off: /index on first")) << t.screen();
  test::type_line(t, "/index on");
  EXPECT_TRUE(t.wait_for_text("code index on: written into settings.toml")) << t.screen();
  test::type_line(t, "/index");
  EXPECT_TRUE(t.wait_for_text("code index (on): 12 files")) << t.screen();

  test::type_line(t, "/index drop");
  EXPECT_TRUE(t.wait_for_text("code index: dropped; grep and find walk the tree")) << t.screen();
  EXPECT_TRUE(t.wait_for([&] { return !fs::exists(file->parent_path()); })) << file->string();
  test::type_line(t, "/index");
  EXPECT_TRUE(t.wait_for_text("code index (on): none; /index build builds one")) << t.screen();
  test::type_line(t, "/index yes");
  EXPECT_TRUE(t.wait_for_text("/index build|rm|on|off|auto")) << t.screen();
  test::quit(t);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
