// The upkeep thread: its periodic code index check (a file written outside
// the session is counted as a change without any tool call), and the
// configuration files it follows.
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

// The files are followed through their directories' events: a settings file
// written, one made in a configuration directory that did not exist at the
// start, and an accounts file each reach the interface.
TEST(StartupWatch, FollowsTheConfigurationFilesItWatches) {
  test::TempDir dir;
  const fs::path config = dir.path() / "config" / "vexmoor";
  auto ui = std::make_shared<UiEvents>();
  // The stamps of the start, as the session takes them: a first change made
  // before the thread's first look is still a change, however late it looks.
  StartupWatch watch(ui, config, nullptr, kIndexCheckEvery, std::nullopt,
                     config_file_stamps(config));
  auto next_of = [&](auto pick) {
    for (int i = 0; i < 100; ++i) {
      auto ev = ui->recv_for(100ms);
      if (ev && pick(*ev)) return true;
    }
    return false;
  };
  auto settings = [](const UiEvent& ev) { return std::holds_alternative<SettingsChanged>(ev); };
  auto accounts = [](const UiEvent& ev) { return std::holds_alternative<AccountsChanged>(ev); };
  test::write_file(config / "settings.toml", "sidebar = \"off\"\n");
  EXPECT_TRUE(next_of(settings));
  test::write_file(config / "settings.toml", "sidebar = \"on\"\n");
  EXPECT_TRUE(next_of(settings));
  test::write_file(config / "auth.json", "{}\n");
  EXPECT_TRUE(next_of(accounts));
}

// A settings file written after the session read it and before the thread's first look (the
// thread starts after the first frame) is a change: the stamps taken at the read say so. The
// same file unchanged since the read is no news.
TEST(StartupWatch, AWriteBeforeTheFirstLookIsAChange) {
  test::TempDir dir;
  const fs::path config = dir.path() / "config" / "vexmoor";
  test::write_file(config / "settings.toml", "sidebar = \"off\"\n");
  auto settings_within = [](UiEvents& ui, std::chrono::milliseconds wait) {
    const auto end = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < end)
      if (auto ev = ui.recv_for(20ms); ev && std::holds_alternative<SettingsChanged>(*ev))
        return true;
    return false;
  };
  {
    auto ui = std::make_shared<UiEvents>();
    StartupWatch quiet(ui, config, nullptr, kIndexCheckEvery, std::nullopt,
                       config_file_stamps(config));
    EXPECT_FALSE(settings_within(*ui, 300ms));
  }
  const auto read = config_file_stamps(config);
  std::this_thread::sleep_for(20ms);
  test::write_file(config / "settings.toml", "sidebar = \"on\"\npermission = \"ask\"\n");
  auto ui = std::make_shared<UiEvents>();
  StartupWatch watch(ui, config, nullptr, kIndexCheckEvery, std::nullopt, read);
  EXPECT_TRUE(settings_within(*ui, 5000ms));
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
