#include "tools/index/service.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "support/temp_home.h"
#include "tools/index/reader.h"

namespace vx::tools::index {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;

bool wait_for(const std::function<bool()>& done) {
  for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

struct Session {
  test::TempDir dir;
  std::shared_ptr<IndexService> service;
  fs::path root;
  Session(IndexMode mode, bool enabled) {
    root = dir.path() / "p";
    for (int i = 0; i < 50; ++i)
      test::write_file(root / "src" / ("f" + std::to_string(i) + ".c"), "int f" + std::to_string(i) + "(void) {\n");
    service = make_index_service(root.string(), dir.path() / "data", mode, std::nullopt, std::nullopt, enabled);
  }
};

TEST(IndexService, BuildsInTheBackgroundOnlyWhenEnabledAndOn) {
  Session off(IndexMode::Off, true);
  off.service->start_index_build();
  EXPECT_FALSE(off.service->symbols_offered());
  EXPECT_FALSE(off.service->current_code_index());

  Session print(IndexMode::On, false);
  print.service->start_index_build();
  EXPECT_FALSE(print.service->symbols_offered());  // no file, and no build may make one
  EXPECT_FALSE(print.service->current_code_index());

  Session live(IndexMode::On, true);
  EXPECT_TRUE(live.service->symbols_offered());
  live.service->start_index_build();
  ASSERT_TRUE(wait_for([&] { return live.service->state().status.load() == IndexStatus::Ready; }))
      << live.service->failure_text();
  EXPECT_EQ(live.service->state().progress_done.load(), 50u);
  {
    auto guard = live.service->current_code_index();
    ASSERT_TRUE(guard);
    EXPECT_EQ(guard->index->files.size(), 50u);
    EXPECT_TRUE(guard->scan->changed.empty());
  }
  // An edit the dispatcher reports is searched afresh at once.
  EXPECT_TRUE(live.service->note_file_changed("src/f3.c"));
  EXPECT_FALSE(live.service->note_file_changed("src/none.c"));
  {
    auto guard = live.service->current_code_index();
    ASSERT_TRUE(guard);
    EXPECT_EQ(guard->scan->changed, std::vector<uint32_t>{find_index_path(*guard->index, "src/f3.c")});
  }
  // Many new files make the next query ask for a rebuild, which then lists them.
  for (int i = 0; i < 40; ++i) test::write_file(live.root / "lib" / ("g" + std::to_string(i) + ".c"), "x\n");
  live.service->start_check();
  {
    auto guard = live.service->current_code_index();
    ASSERT_TRUE(guard);
    EXPECT_EQ(guard->scan->added.size(), 40u);
  }
  ASSERT_TRUE(wait_for([&] {
    auto guard = live.service->current_code_index();
    return guard && guard->index->files.size() == 90u;
  }));
  auto symbols = live.service->symbol("f7", false, 20, std::chrono::seconds(1));
  ASSERT_TRUE(symbols);
  ASSERT_EQ(symbols->definitions.size(), 1u);
  EXPECT_EQ(symbols->definitions[0].path, "src/f7.c");
  EXPECT_EQ(symbols->definitions[0].text, "int f7(void) {");
}

TEST(IndexService, BackgroundCheckSwitchesAndDrops) {
  Session live(IndexMode::On, true);
  std::atomic<int> wakes{0};
  live.service->set_listener([&] { wakes.fetch_add(1); });
  live.service->start_index_build();
  ASSERT_TRUE(wait_for([&] { return live.service->status_view().status == IndexStatus::Ready; }));
  IndexStatusView v = live.service->status_view();
  EXPECT_EQ(v.files, 50u);
  EXPECT_EQ(v.symbols, 50u);
  EXPECT_GT(v.file_bytes, 0u);
  EXPECT_GT(wakes.load(), 0);

  // After a bash call the check thread scans on its own and counts the change.
  test::write_file(live.root / "src" / "f1.c", "int changed(void);\n");
  live.service->start_check();
  ASSERT_TRUE(wait_for([&] {
    IndexStatusView s = live.service->status_view();
    return !s.to_be_checked && s.stale == 1;
  }));

  // Off: no index for the queries, the file stays; on again: the index is back.
  live.service->set_index_mode(IndexMode::Off);
  EXPECT_FALSE(live.service->current_code_index());
  EXPECT_TRUE(has_index_file(live.service->state().index_dir));
  live.service->set_index_mode(IndexMode::On);
  EXPECT_TRUE(live.service->current_code_index());

  // A drop while another session holds the index lock waits, says why, and
  // drops once the lock is let go rather than forgetting it.
  live.service->state().lock_wait = std::chrono::seconds(1);
  fs::path dir = live.service->state().index_dir;
  int fd = ::open(dir.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  live.service->request_index_drop();
  EXPECT_EQ(live.service->status_view().status, IndexStatus::None);
  EXPECT_FALSE(live.service->current_code_index());
  ASSERT_TRUE(wait_for([&] { return !live.service->status_view().failure.empty(); }));
  EXPECT_TRUE(fs::exists(dir));
  ::close(fd);
  ASSERT_TRUE(wait_for([&] { return !fs::exists(dir); }));
  EXPECT_TRUE(wait_for([&] { return live.service->status_view().failure.empty(); }));
  // After a drop only a build brings an index back.
  EXPECT_FALSE(live.service->current_code_index());
  live.service->request_index_rebuild();
  EXPECT_TRUE(wait_for([&] { return live.service->status_view().status == IndexStatus::Ready; }));
  EXPECT_TRUE(has_index_file(dir));
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tools::index
