#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/memory/store.h"
#include "support/skip_policy.h"
#include "support/temp_home.h"

namespace vx::core::memory {
namespace VX_UNITY_ID {

using test::read_file;
using test::write_file;

TEST(MemoryKey, Normalise) {
  const std::pair<std::string, std::string> cases[] = {
      {"  Build.Musl ", "build.musl"},
      {"a.b", "a.b"},
      {"tools/x-y_z.v2", "tools/x-y_z.v2"},
      {"nodot", ""},
      {".lead", ""},
      {"trail.", ""},
      {"ab", ""},
      {"ключ.x", ""},
      {std::string(99, 'a') + ".b", ""},
      {std::string(98, 'a') + ".b", std::string(98, 'a') + ".b"},
      {"a b.c", ""},
  };
  for (const auto& [key, want] : cases) {
    auto got = normalize_memory_key(key);
    if (want.empty()) {
      ASSERT_FALSE(got) << key;
      EXPECT_TRUE(
          got.error().ends_with("`: area.topic — ASCII letters, digits and . - _ /, at "
                                "most 100 bytes, e.g. build.musl"));
    } else {
      EXPECT_EQ(got.value_or("?"), want) << key;
    }
  }
  EXPECT_EQ(normalize_memory_key(" NoDot ").error().substr(0, 12), "key `nodot`:");
}

TEST(MemoryFactCheck, Refusals) {
  test::TempDir config;
  write_file(
      config.path() / "auth.json",
      R"({"providers":{"openai/work":{"type":"api-key","key":"  plainlongsecretvalue42  "}}})");
  const std::string credential = "not remembered: it contains what looks like a credential";
  struct Case {
    std::string text;
    std::string source;
    std::string refusal;
  };
  const Case cases[] = {
      {"static builds use musl", "person", ""},
      {"  ", "person", "text: one assertion is needed"},
      {"x", " ", "source: name where it comes from — path:line, a commit, a doc"},
      {std::string(300, 'a') + std::string(300, 'b'), "s", ""},
      {"ж" + std::string(600, 'a'), "s",
       "text: 601 characters, at most 600: shorten it, or split distinct assertions into keys "
       "of their own"},
      {std::string(600, 'a'),
       std::string(120, 'x') + std::string(60, 'y') +
           "ééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééé",
       "source: at most 240 characters"},
      {"token: abcdefghijkl", "s", credential},
      {"token: abcdefghijk", "s", ""},
      {"the token abcdefghijklmnop is set", "s", ""},
      {"PASSWORD = \"abcdefghijklmn\"", "s", credential},
      {"password=\"abcdefghijk\",x", "s", ""},
      {"Authorization: Bearer abcdefghijklmnop", "s", credential},
      {"the bearer abcdefghijk", "s", ""},
      {"api-key:'0123456789ab'", "s", credential},
      {"uses plainlongsecretvalue42 somewhere", "s", credential},
      {"-----BEGIN RSA PRIVATE KEY-----", "s", credential},
  };
  for (const auto& c : cases) {
    FactRequest r{"k.x", c.text, c.source, false};
    auto got = check_new_fact(r, config.path());
    EXPECT_EQ(got.value_or(""), c.refusal) << c.text;
  }
  FactRequest in_source{"k.x", "text", "password=abcdefghijklmnop", false};
  EXPECT_EQ(check_new_fact(in_source, std::nullopt).value_or(""), credential);
}

struct StoreFixture {
  test::TempDir dir;
  std::filesystem::path path = dir.path() / "memory";
  MemoryStore store;
  StoreFixture() { store.path = path; }
  std::expected<std::string, std::string> change(std::string key, std::string text,
                                                 std::string source = "person",
                                                 bool deleted = false) {
    reload_memory_if_changed(store, kProjectScope);
    FactRequest r{key, text, source, deleted};
    return apply_fact_change(store, kProjectScope, r, key, dir.path());
  }
};

TEST(MemoryStoreWrites, RevisionsTombstonesAndMessages) {
  StoreFixture f;
  EXPECT_EQ(f.change("build.musl", " static builds use musl ").value(),
            "remembered `build.musl` (project, revision 1)");
  struct stat st {};
  ASSERT_EQ(::stat(f.path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(f.change("build.musl", "static builds use musl").value(),
            "`build.musl` already says that (revision 1)");
  EXPECT_EQ(f.change("build.musl", "", "", true).value(),
            "deleted `build.musl` from the project memory");
  EXPECT_EQ(f.change("build.musl", "", "", true).error(),
            "no fact `build.musl` to delete in the project memory");
  EXPECT_EQ(f.change("build.musl", "back again").value(),
            "remembered `build.musl` (project, revision 3)");
  std::string text = read_file(f.path);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
  EXPECT_NE(text.find(R"({"k":"build.musl","r":2,"x":1,"at":)"), std::string::npos);

  // Another process's line is seen at the next reload; its unknown member survives an edit.
  std::ofstream(f.path, std::ios::app)
      << R"({"k":"b.other","r":7,"t":"t","s":"s","at":1,"z":[1, 2]})"
      << "\n";
  EXPECT_EQ(f.change("b.other", "t2").value(), "remembered `b.other` (project, revision 8)");
  EXPECT_NE(read_file(f.path).find(R"("t":"t2","s":"person","at":)"), std::string::npos);
  EXPECT_TRUE(read_file(f.path).ends_with(",\"z\":[1, 2]}\n"));

  std::filesystem::remove(f.path);
  EXPECT_TRUE(reload_memory_if_changed(f.store, kProjectScope));
  EXPECT_TRUE(f.store.facts.empty());
  EXPECT_FALSE(reload_memory_if_changed(f.store, kProjectScope));
}

TEST(MemoryStoreWrites, StampOfTheSource) {
  StoreFixture f;
  write_file(f.dir.path() / "Makefile", "all:\n\tcc -static x.c\n");
  ASSERT_TRUE(f.change("build.musl", "static builds use musl", "Makefile:3"));
  EXPECT_NE(read_file(f.path).find(R"("s":"Makefile:3","at":)"), std::string::npos);
  EXPECT_NE(read_file(f.path).find(R"(,"sz":21,"mt":)"), std::string::npos);
}

TEST(MemoryStoreWrites, CutLastLineIsNotGluedToTheNext) {
  StoreFixture f;
  write_file(f.path,
             "{\"k\":\"a.one\",\"r\":1,\"t\":\"one\",\"s\":\"s\",\"at\":1}\n{\"k\":\"a.cut\",\"r\":"
             "1,\"t\":\"ha");
  ASSERT_TRUE(f.change("a.two", "two"));
  MemoryStore fresh;
  fresh.path = f.path;
  reload_memory_if_changed(fresh, kProjectScope);
  ASSERT_EQ(fresh.facts.size(), 2u);
  EXPECT_EQ(fresh.facts[1].key, "a.two");
}

TEST(MemoryStoreWrites, AStoreThatDoesNotReadIsNotWritten) {
  struct Case {
    const char* name;
    void (*make)(const std::filesystem::path&);
    const char* reason;
  } cases[] = {
      {"too large",
       [](const std::filesystem::path& p) {
         write_file(p, "");
         std::filesystem::resize_file(p, kMemoryFileBytes + 1);
       },
       "it is larger than"},
      {"pipe", [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoreFixture f;
    c.make(f.path);
    const auto size = std::filesystem::status(f.path).type() == std::filesystem::file_type::regular
                          ? std::filesystem::file_size(f.path)
                          : 0;
    auto refused = f.change("build.z", "zig builds");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find(f.path.string()), std::string::npos) << refused.error();
    EXPECT_NE(refused.error().find(c.reason), std::string::npos) << refused.error();
    if (size > 0) EXPECT_EQ(std::filesystem::file_size(f.path), size);
  }
}

TEST(MemoryStoreWrites, FullDiskLeavesNoHalfLine) {
  if (!std::filesystem::exists("/dev/full")) VX_SKIP_FOR_MACHINE() << "no /dev/full";
  MemoryStore store;
  store.path = "/dev/full";
  MemoryRecord r;
  r.key = "a.b";
  r.text = "t";
  r.source = "s";
  auto failed = append_memory_records(store, kProjectScope, {r});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "could not write /dev/full: No space left on device");
  EXPECT_TRUE(store.facts.empty());
  MemoryStore off;
  EXPECT_EQ(append_memory_records(off, kProjectScope, {r}).error(), "this memory is off");
}

TEST(MemoryStoreWrites, LimitAndCompaction) {
  StoreFixture f;
  std::string text;
  for (int i = 0; i < 500; ++i) {
    text += R"({"k":"k.)" + std::to_string(i) +
            R"(","r":1,"t":"t","s":"s","at":1})"
            "\n";
  }
  write_file(f.path, text);
  EXPECT_EQ(f.change("k.new", "t").error(),
            "the project memory is full (500 facts): delete stale ones (deleted: true) or fold "
            "this into an existing key");
  EXPECT_TRUE(f.change("k.1", "edited"));
  EXPECT_TRUE(f.change("k.2", "", "", true));
  EXPECT_TRUE(f.change("k.new", "t"));

  StoreFixture small;
  text.clear();
  for (int i = 0; i < 10; ++i) {
    text += R"({"k":"k.)" + std::to_string(i) +
            R"(","r":1,"t":"t","s":"s","at":1,"z":1})"
            "\n";
  }
  for (int i = 0; i < 73; ++i) text += "garbage\n";
  write_file(small.path, text);            // 83 lines
  ASSERT_TRUE(small.change("k.0", "t0"));  // 84: not past the mark
  EXPECT_EQ(small.store.lines, 84u);
  ASSERT_TRUE(small.change("k.0", "t1"));  // 85: rewritten
  std::string after = read_file(small.path);
  EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 10);
  EXPECT_EQ(small.store.lines, 10u);
  EXPECT_NE(after.find(R"("t":"t1","s":"person","at":)"), std::string::npos);
  EXPECT_EQ(after.find("garbage"), std::string::npos);
  EXPECT_NE(after.find(",\"z\":1}"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(small.path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core::memory
