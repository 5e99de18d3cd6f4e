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

// A file another program cuts short while the session holds it is damaged
// from the next query on, not a bus error.
TEST(IndexService, AFileCutWhileOpenIsDamaged) {
  Session live(IndexMode::On, true);
  live.service->start_index_build();
  ASSERT_TRUE(wait_for([&] { return live.service->state().status.load() == IndexStatus::Ready; }))
      << live.service->failure_text();
  ASSERT_TRUE(live.service->symbol("f7", false, 20, std::chrono::seconds(1)));
  const fs::path file = live.service->state().index_dir / kIndexFileName;
  ASSERT_EQ(::truncate(file.c_str(), 200), 0);
  auto cut = live.service->symbol("f7", false, 20, std::chrono::seconds(1));
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(),
            "the code index here is damaged (the file is cut short): /index build rebuilds it; use "
            "grep for now");
  EXPECT_FALSE(live.service->current_code_index());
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


TEST(IndexService, ARefusedBuildOffersItsExclusionsAndAppliesTheChosenOnes) {
  test::TempDir dir;
  fs::path root = dir.path() / "p";
  for (int i = 0; i < 5; ++i) test::write_file(root / "src" / ("f" + std::to_string(i) + ".c"), "int f(void);\n");
  for (int i = 0; i < 2; ++i)
    test::write_file(root / "node_modules" / ("m" + std::to_string(i) + ".js"), std::string(1 << 20, 'x'));
  auto service = make_index_service(root.string(), dir.path() / "data", IndexMode::On, std::nullopt, 1, true);
  service->start_index_build();
  ASSERT_TRUE(wait_for([&] { return service->status_view().status == IndexStatus::Failed; }));
  EXPECT_TRUE(service->failure_text().starts_with("the tree exceeds 1 MiB (index_max_mib)")) << service->failure_text();
  std::shared_ptr<const Refusal> offer = service->take_published_offer();
  ASSERT_TRUE(offer);
  EXPECT_FALSE(service->take_published_offer());  // taken once
  ASSERT_FALSE(offer->exclusions.empty());
  EXPECT_EQ(offer->exclusions[0].pattern, "/node_modules/");
  EXPECT_TRUE(service->offer_is_current(offer));

  EXPECT_EQ(service->apply_exclusion_offer(offer, 0).error(), "invalid exclusion selection");
  EXPECT_EQ(service->apply_exclusion_offer(offer, 1u << offer->exclusions.size()).error(),
            "invalid exclusion selection");
  auto stranger = std::make_shared<Refusal>(*offer);
  EXPECT_EQ(service->apply_exclusion_offer(stranger, 1).error(), "the index exclusion offer is no longer current");

  ASSERT_TRUE(service->apply_exclusion_offer(offer, 1));
  EXPECT_FALSE(service->offer_is_current(offer));
  EXPECT_EQ(service->apply_exclusion_offer(offer, 1).error(), "the index exclusion offer is no longer current");
  ASSERT_TRUE(wait_for([&] { return service->status_view().status == IndexStatus::Ready; }))
      << service->failure_text();
  EXPECT_EQ(test::read_file(root / ".gitignore"), "/node_modules/\n");
  EXPECT_EQ(service->status_view().files, 6u);  // the sources and the new .gitignore
  EXPECT_TRUE(service->failure_text().empty());
}

TEST(IndexService, AnOfferSupersededByTheModeIsNotApplied) {
  test::TempDir dir;
  fs::path root = dir.path() / "p";
  test::write_file(root / "build" / "big.o", std::string((1 << 20) + 1, 'x'));
  auto service = make_index_service(root.string(), dir.path() / "data", IndexMode::On, std::nullopt, 1, true);
  service->start_index_build();
  ASSERT_TRUE(wait_for([&] { return service->status_view().status == IndexStatus::Failed; }));
  auto offer = service->take_published_offer();
  ASSERT_TRUE(offer);
  service->set_index_mode(IndexMode::Off);
  EXPECT_FALSE(service->offer_is_current(offer));
  EXPECT_EQ(service->apply_exclusion_offer(offer, 1).error(), "the index exclusion offer is no longer current");
  ExclusionRequest late{{"/build/"}, offer, 0};
  EXPECT_FALSE(service->claim_exclusion_offer(late));
  EXPECT_FALSE(fs::exists(root / ".gitignore"));
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tools::index
