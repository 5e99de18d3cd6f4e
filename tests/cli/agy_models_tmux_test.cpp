// The models of Antigravity's program in the models window: the real program in tmux on an
// "antigravity" account served by the stand-in `agy` (tests/stubs/fake-agy), which answers
// `agy models` and logs each start.
#include <gtest/gtest.h>

#include <string>

#include "support/temp_home.h"
#include "support/tmux_run.h"

namespace vx::cli {
namespace VX_UNITY_ID {

using test::have_tmux;
using test::TmuxRun;
using test::type_line;

struct AgyWindow {
  test::TempDir scratch;
  std::filesystem::path log = scratch.path() / "agy.log";
  std::string env() const {
    return "VEXMOOR_AGY=" +
           test::shell_quoted(std::string(VX_SOURCE_DIR) + "/tests/stubs/fake-agy") +
           " FAKE_AGY_LOG=" + test::shell_quoted(log.string());
  }
  size_t model_runs() const {
    const std::string text = test::read_file(log);
    size_t n = 0;
    for (size_t at = 0; (at = text.find(R"("argv": ["models"])", at)) != std::string::npos; ++at)
      ++n;
    return n;
  }
  test::TmuxOptions options(const std::string& cache = "") const {
    test::TmuxOptions o;
    o.model_args = "--model g1@antigravity";
    if (!cache.empty()) o.config_files = {{"agy-models/models.json", cache}};
    return o;
  }
};

TEST(AgyModelsWindow, ListedOnceCachedAndThenReadFromTheCache) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  AgyWindow w;
  std::string cache;
  {
    TmuxRun t("", "--permission ask", w.env(), w.options());
    ASSERT_TRUE(t.wait_for([&] { return t.modes() == "111"; })) << t.screen();
    type_line(t, "/model");
    ASSERT_TRUE(t.wait_for_text("┬ Models")) << t.screen();
    // The listing arrives in the background, is cached, and the open window shows it.
    ASSERT_TRUE(t.wait_for([&] { return !t.file("config/vexmoor/agy-models/models.json").empty(); },
                           std::chrono::seconds(30)));
    cache = t.file("config/vexmoor/agy-models/models.json");
    ASSERT_TRUE(t.wait_for_text("zeta-7", std::chrono::seconds(30))) << t.screen();
    EXPECT_EQ(
        cache,
        R"({"version":2,"models":[{"id":"g1","label":"G1","efforts":398},{"id":"zeta-7","label":"Zeta 7","efforts":0}]})");
    t.send_keys("Escape");
    ASSERT_TRUE(test::gone(t, "┬ Models")) << t.screen();
    type_line(t, "/model");
    ASSERT_TRUE(t.wait_for_text("┬ Models")) << t.screen();
    test::quit(t);
    EXPECT_EQ(w.model_runs(), 1u) << test::read_file(w.log);
  }
  // The next process finds the cache and starts no `agy` for it.
  AgyWindow next;
  TmuxRun t("", "--permission ask", next.env(), next.options(cache));
  ASSERT_TRUE(t.wait_for([&] { return t.modes() == "111"; })) << t.screen();
  type_line(t, "/model");
  ASSERT_TRUE(t.wait_for_text("zeta-7", std::chrono::seconds(30))) << t.screen();
  test::quit(t);
  EXPECT_EQ(next.model_runs(), 0u) << test::read_file(next.log);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
