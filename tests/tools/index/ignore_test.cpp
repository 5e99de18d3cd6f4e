#include "tools/index/ignore.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_home.h"

namespace vx::tools::index {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;

std::expected<uint32_t, IndexError> append(const fs::path& root, std::vector<std::string> rules) {
  return append_gitignore(root.string(), rules, platform::CancelFlag{}, [] { return true; });
}

std::string text_of(const fs::path& p) {
  return test::read_file(p);
}

TEST(GitignoreAppend, RefusesRulesThatAreNotLiteralAndRooted) {
  struct Case {
    std::vector<std::string> rules;
    const char* error;
  } cases[] = {
      {{"build/"}, "ignore rules must be bounded, literal and rooted"},
      {{"/a\tb"}, "ignore rules must be bounded, literal and rooted"},
      {{"/" + std::string(4096, 'a')}, "ignore rules must be bounded, literal and rooted"},
      {{"/*.log"}, "ignore rule is not literal"},
      {{"/a\\b"}, "invalid escape in literal ignore rule"},
      {{"/a\\"}, "invalid escape in literal ignore rule"},
      {{"/"}, "unsafe path in literal ignore rule"},
      {{"/a/../b"}, "unsafe path in literal ignore rule"},
      {{"/.gitignore"}, "unsafe path in literal ignore rule"},
      {{"/a//b"}, "unsafe path in literal ignore rule"},
      {{"/a /b"}, "unsafe path in literal ignore rule"},
      {{"/build/", "/x?"}, "ignore rule is not literal"},
      {{"/a", "/b", "/c", "/d", "/e", "/f"}, "at most five ignore rules may be appended"},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    auto r = append(dir.path(), c.rules);
    ASSERT_FALSE(r) << c.rules.front();
    EXPECT_EQ(r.error().message, c.error) << c.rules.front();
  }
  EXPECT_FALSE(fs::exists(dir.path() / ".gitignore"));
  auto ok = append(dir.path(), {"/x\\[1\\]", "/build/"});
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(*ok, 2u);
}

TEST(GitignoreAppend, AddsOnlyRulesNotInForceKeepingTheFilesStyle) {
  struct Case {
    const char* before;
    std::vector<std::string> rules;
    uint32_t added;
    const char* after;
  } cases[] = {
      {nullptr, {"/build/", "/dist/"}, 2, "/build/\n/dist/\n"},
      {"", {"/build/"}, 1, "/build/\n"},
      {"/build/\n", {"/build/"}, 0, "/build/\n"},
      {"/build/\n!/build/x\n", {"/build/"}, 1, "/build/\n!/build/x\n/build/\n"},
      {"*.o", {"/build/", "/dist/"}, 2, "*.o\n/build/\n/dist/"},
      {"a\r\nb\r\n", {"/build/"}, 1, "a\r\nb\r\n/build/\r\n"},
      {"/build/\r\n", {"/build/", "/build/"}, 0, "/build/\r\n"},
      {"x\n", {"/d/", "/d/"}, 1, "x\n/d/\n"},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    fs::path file = dir.path() / ".gitignore";
    if (c.before) test::write_file(file, c.before);
    auto r = append(dir.path(), c.rules);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, c.added) << (c.before ? c.before : "(none)");
    EXPECT_EQ(text_of(file), c.after) << (c.before ? c.before : "(none)");
    if (!c.before) {
      struct stat st {};
      ASSERT_EQ(::stat(file.c_str(), &st), 0);
      mode_t mask = ::umask(0);
      ::umask(mask);
      EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    }
  }
}

TEST(GitignoreAppend, LeavesAFileItWillNotTrustAsItWas) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* error;
  } cases[] = {
      {"link",
       [](const fs::path& d) {
         test::write_file(d / "real", "x\n");
         fs::create_symlink(d / "real", d / ".gitignore");
       },
       ".gitignore must be a regular, non-symlink file with one link"},
      {"hard link",
       [](const fs::path& d) {
         test::write_file(d / ".gitignore", "x\n");
         fs::create_hard_link(d / ".gitignore", d / "other");
       },
       ".gitignore must be a regular, non-symlink file with one link"},
      {"read-only",
       [](const fs::path& d) {
         test::write_file(d / ".gitignore", "x\n");
         fs::permissions(d / ".gitignore", fs::perms::owner_read);
       },
       ".gitignore is read-only or owned by another user"},
      {"too large",
       [](const fs::path& d) {
         test::write_file(d / ".gitignore", std::string((1 << 20) + 1, 'a'));
       },
       ".gitignore exceeds the 1 MiB read limit"},
      {"binary",
       [](const fs::path& d) { test::write_file(d / ".gitignore", std::string("a\0b\n", 4)); },
       ".gitignore must be UTF-8 text, not UTF-16 or binary"},
      {"not utf-8", [](const fs::path& d) { test::write_file(d / ".gitignore", "a\xff\n"); },
       ".gitignore is not UTF-8"},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    c.make(dir.path());
    std::string before = text_of(dir.path() / ".gitignore");
    auto r = append(dir.path(), {"/build/"});
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message, c.error) << c.name;
    EXPECT_EQ(text_of(dir.path() / ".gitignore"), before) << c.name;
  }
}

TEST(GitignoreAppend, AWithdrawnOfferOrACancelWritesNothing) {
  test::TempDir dir;
  test::write_file(dir.path() / ".gitignore", "x\n");
  auto refused = append_gitignore(dir.path().string(), {"/build/"}, platform::CancelFlag{},
                                  [] { return false; });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, ".gitignore append cancelled");
  EXPECT_EQ(refused.error().kind, IndexErrorKind::Interrupted);

  // Another holder of the directory's lock: the wait ends when the cancel comes.
  int held = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  platform::CancelFlag cancel;
  std::thread stop([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    cancel.set();
  });
  auto t0 = std::chrono::steady_clock::now();
  auto r = append_gitignore(dir.path().string(), {"/build/"}, cancel, [] { return true; });
  stop.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, ".gitignore append cancelled");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
  ::close(held);
  EXPECT_EQ(text_of(dir.path() / ".gitignore"), "x\n");
}

TEST(IndexSweep, RemovesOnlyOldDebrisOfBuilds) {
  test::TempDir dir;
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  auto make = [&](const std::string& name, int64_t age_seconds) {
    fs::path p = dir.path() / name;
    test::write_file(p, "x");
    struct timespec times[2] = {{now.tv_sec - age_seconds, now.tv_nsec},
                                {now.tv_sec - age_seconds, now.tv_nsec}};
    ::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW);
  };
  make("index.v3.bin", 400 * 86400);
  make("index.v2.bin", 31 * 86400);
  make("index.v1.bin", 29 * 86400);
  make("index.bin", 30 * 86400);  // exactly 30 days: kept
  make("index.v3.bin.1.2.5f.tmp", 25 * 3600);
  make("index.v3.bin.1.3.5f.tmp", 23 * 3600);
  make("index.json", 400 * 86400);
  make("notes.tmp", 400 * 86400);
  make("index.v9.bin", -3600);
  fs::create_symlink(dir.path() / "index.json", dir.path() / "index.v0.bin");
  struct timespec old[2] = {{now.tv_sec - 40 * 86400, 0}, {now.tv_sec - 40 * 86400, 0}};
  ::utimensat(AT_FDCWD, (dir.path() / "index.v0.bin").c_str(), old, AT_SYMLINK_NOFOLLOW);
  sweep_index_files(dir.path(), now);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path()))
    left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left,
            (std::vector<std::string>{"index.bin", "index.json", "index.v1.bin", "index.v3.bin",
                                      "index.v3.bin.1.3.5f.tmp", "index.v9.bin", "notes.tmp"}));
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tools::index
