// The code index's build as the interactive session shows it: the real
// program in tmux, 140 columns so the sidebar is drawn, building the index of
// a git repository holding a copy of part of the product's sources.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>

#include "support/http_server.h"
#include "support/temp_home.h"
#include "support/tmux_run.h"

namespace vx::cli {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(InteractiveIndexBuild, TheSidebarShowsTheBuildsPercentThenTheReadyIndex) {
  if (!test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  test::TempDir project;
  // Two of the source folders: enough files for the percent to be seen, few
  // enough for a sanitizer build on a loaded machine.
  fs::create_directories(project.path() / "src");
  for (const char* folder : {"core", "tools"})
    fs::copy(fs::path(VX_SOURCE_DIR) / "src" / folder, project.path() / "src" / folder, fs::copy_options::recursive);
  test::run_command("cd '" + project.path().string() + "' && git init -q && git add -A >/dev/null 2>&1");
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(project.path() / "src"))
    files += entry.is_regular_file();

  test::TmuxOptions options;
  options.columns = 140;
  options.settings = "sidebar = \"on\"\nindex = \"on\"\n";
  options.directory = project.path();
  test::TmuxRun t(server.url("/v1/messages"), "--permission auto", {}, options);
  const std::regex building("building (\\d+)%");
  std::smatch seen;
  std::string screen;
  ASSERT_TRUE(t.wait_for([&] {
    screen = t.screen();
    return std::regex_search(screen, seen, building);
  }, 60s)) << screen;
  EXPECT_LE(std::stoi(seen[1].str()), 100) << screen;
  ASSERT_TRUE(t.wait_for_text("code index ready: " + std::to_string(files) + " files", 120s)) << t.screen();
  EXPECT_TRUE(t.wait_for([&] { return t.screen().find("building") == std::string::npos; })) << t.screen();
  EXPECT_TRUE(t.wait_for_text("ready")) << t.screen();
  test::quit(t);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
