// The versions directory: listing order, the current version, which versions are surplus and
// the sweep of interrupted installs.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "core/peer/record.h"
#include "core/peer/peers.h"
#include "core/update/install.h"
#include "support/temp_home.h"

namespace vx::core {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;

struct Versions {
  test::TempDir root;
  fs::path data = root.path() / "data";
  InstallPaths paths{root.path() / "bin" / "vexmoor", data};
  // A version installed at `at`, of channel `ch` ("" for a file without a stamp).
  void add(const std::string& name, uint64_t at, std::string_view ch = "nightly") {
    const fs::path dir = data / "versions" / name;
    std::string bytes = "program";
    if (!ch.empty())
      bytes += std::string(stamp_marker()) +
               fmt::format(R"({{"v":"1","c":"{}","d":1,"ch":"{}"}})", name, ch) + '\0';
    test::write_file(dir / "vexmoor", bytes);
    test::write_file(dir / "INSTALLED", fmt::format("{}\n", at));
  }
  void point_at(const std::string& name) {
    fs::create_directories(paths.command.parent_path());
    fs::remove(paths.command);
    fs::create_symlink(data / "versions" / name / "vexmoor", paths.command);
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const VersionEntry& e : list_version_entries(data)) out.push_back(e.name);
    return out;
  }
};

using Names = std::vector<std::string>;

TEST(VersionsDirectory, ListsNewestFirstAndFindsTheCurrentOne) {
  Versions v;
  v.add("b", 20);
  v.add("a", 20);
  v.add("c", 10);
  fs::create_directories(v.data / "versions" / "empty");
  fs::create_directories(v.data / "versions" / ".tmp-d-1");
  test::write_file(v.data / "versions" / ".tmp-d-1" / "vexmoor", "half");
  test::write_file(v.data / "versions" / "c" / "INSTALLED", "+12\n");
  EXPECT_EQ(v.names(), (Names{"b", "a", "c"}));
  EXPECT_EQ(list_version_entries(v.data).back().installed_at, 12u);

  EXPECT_EQ(current_version_name(v.paths), std::nullopt);
  v.point_at("a");
  EXPECT_EQ(current_version_name(v.paths), "a");
  fs::remove(v.paths.command);
  fs::create_symlink("../data/versions/a/vexmoor", v.paths.command);  // relative: not ours
  EXPECT_EQ(current_version_name(v.paths), std::nullopt);

  test::write_file(v.paths.command.parent_path() / ".vexmoor.new-1-0", "");
  fs::create_directories(v.paths.command.parent_path() / ".vexmoor.old-dir");
  sweep_install_leftovers(v.paths);
  EXPECT_FALSE(fs::exists(v.data / "versions" / ".tmp-d-1"));
  EXPECT_FALSE(fs::exists(v.paths.command.parent_path() / ".vexmoor.new-1-0"));
  EXPECT_TRUE(fs::exists(v.paths.command.parent_path() / ".vexmoor.old-dir"));
}

TEST(VersionsDirectory, KeepsTheNewestOtherAndOneDeveloperBuild) {
  struct Case {
    const char* what;
    std::string d_channel;
    std::optional<std::string> previous;
    Names surplus;
  } cases[] = {
      {"none usable", "nightly", std::nullopt, {"c", "d"}},
      {"d a developer build", "dev", std::nullopt, {"c"}},
      {"previous c unusable", "nightly", "c", {"c", "d"}},
      {"no stamp", "", std::nullopt, {"c", "d"}},
  };
  for (const Case& c : cases) {
    Versions v;
    v.add("d", 1, c.d_channel);
    v.add("c", 2);
    v.add("b", 3);
    v.add("a", 4);
    v.point_at("a");
    EXPECT_EQ(versions_to_prune(v.paths, c.previous), c.surplus) << c.what;
    auto removed = remove_surplus_versions(v.paths);
    if (!c.previous) {
      EXPECT_EQ(removed, c.surplus) << c.what;
    }
  }
  Versions two;
  two.add("b", 1);
  two.add("a", 2);
  two.point_at("a");
  EXPECT_EQ(versions_to_prune(two.paths), Names{});
}

TEST(VersionsDirectory, PruningKeepsTheVersionInUseWhereverItStands) {
  Versions v;
  v.add("a", 1);
  v.add("b", 2);
  v.add("c", 3);
  v.add("d", 4);
  EXPECT_EQ(prune_versions(v.data, "a", 1), (Names{"c", "b"}));
  EXPECT_EQ(v.names(), (Names{"d", "a"}));
  EXPECT_EQ(prune_versions(v.data, "a", UINT64_MAX), Names{});
  EXPECT_EQ(prune_versions(v.data, "a", 0), Names{"d"});
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core

namespace vx::core {
namespace VX_UNITY_ID {

// Under WSL this side's records carry its host word; they are this machine's sessions all the
// same, and self-install counts them.
TEST(LiveSessionsNote, ASessionOfThisWslSideCounts) {
  test::TempHome home;
  const fs::path data = home.root() / "data" / "vexmoor";
  fs::create_directories(data / "peers" / "live");
  fs::permissions(data / "peers", fs::perms::owner_all);
  fs::permissions(data / "peers" / "live", fs::perms::owner_all);
  PeerRecord r;
  r.sid = "s1";
  r.name = "api";
  r.pid = static_cast<uint32_t>(::getpid());
  r.host = "wsl:x";
  r.mode = "ask";
  ASSERT_TRUE(write_live_record(data / "peers", r.sid, r, "t"));
  ::setenv("WSL_DISTRO_NAME", "x", 1);
  const std::string note = live_sessions_note(data);
  ::unsetenv("WSL_DISTRO_NAME");
  EXPECT_EQ(note, " · 1 live session will offer a restart");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core
