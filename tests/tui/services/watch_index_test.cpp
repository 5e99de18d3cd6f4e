// The upkeep thread's periodic code index check: a file written outside the
// session is counted as a change without any tool call.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/temp_home.h"
#include "tools/index/service.h"
#include "tui/services/watch.h"

namespace vx::tui {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool wait_until(const std::function<bool()>& done) {
  for (int i = 0; i < 1500 && !done(); ++i) std::this_thread::sleep_for(10ms);
  return done();
}

TEST(StartupWatch, AsksTheCodeIndexToCheckTheTreeNowAndThen) {
  test::TempDir dir;
  const fs::path root = dir.path() / "p";
  for (int i = 0; i < 3; ++i)
    test::write_file(root / ("f" + std::to_string(i) + ".c"),
                     "int f" + std::to_string(i) + "(void) {\n");
  auto index = tools::index::make_index_service(root.string(), dir.path() / "data",
                                                tools::index::IndexMode::On, std::nullopt,
                                                std::nullopt, true);
  index->start_index_build();
  ASSERT_TRUE(wait_until([&] {
    return index->state().status.load() == tools::index::IndexStatus::Ready &&
           !index->state().check_running.load();
  })) << index->failure_text();
  ASSERT_TRUE(index->current_code_index());  // the first scan: nothing changed
  EXPECT_EQ(index->state().stale_count.load(), 0u);

  test::write_file(root / "outside.c", "int outside(void) {\n");
  {
    StartupWatch watch(std::make_shared<UiEvents>(), std::nullopt, index, 0ms);
    EXPECT_TRUE(wait_until([&] { return index->state().stale_count.load() == 1; }));
  }
  // Without a service the thread runs as before.
  StartupWatch plain(std::make_shared<UiEvents>(), std::nullopt);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
