// The WSL/Windows bridge over real directories: the lookup behind the
// environment, the two path forms, and the leased records a WSL session
// lists, writes and removes in the Windows side's peers root.
#include "core/peer/bridge.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/peer/record.h"
#include "core/peer/state.h"
#include "support/temp_home.h"

namespace vx::core {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;

platform::PairListEnv wsl_env(std::vector<platform::EnvPair> more = {}) {
  more.emplace_back("WSL_DISTRO_NAME", "x");
  return platform::PairListEnv(std::move(more));
}

TEST(BridgeTest, MountTablesAndPathsInBothForms) {
  EXPECT_EQ(find_drive_mount_root("C:\\ /mnt/c drvfs rw,noatime 0 0\n"), "/mnt/");
  EXPECT_EQ(find_drive_mount_root("x /win\\040drives/c 9p rw,aname=drvfs;path=c:\\;uid=1 0 0"),
            "/win drives/");
  EXPECT_EQ(find_drive_mount_root("D:\\ /mnt/d drvfs rw 0 0\nproc /proc proc rw 0 0"),
            std::nullopt);

  BridgeInfo wsl;
  wsl.host = "wsl:x";
  wsl.mount_root = "/mnt/";
  struct Case {
    std::string_view in, windows;
  } to_windows[] = {{"/mnt/d/work", "D:\\work"},
                    {"/mnt/c", "C:\\"},
                    {"/mnt/wsl/x", "\\\\wsl.localhost\\x\\mnt\\wsl\\x"},
                    {"/home/u", "\\\\wsl.localhost\\x\\home\\u"},
                    {"relative", "relative"}};
  for (const Case& c : to_windows) EXPECT_EQ(to_windows_path(wsl, c.in), c.windows) << c.in;
  struct Back {
    std::string_view in, local;
  } to_local[] = {{"C:\\Users\\u", "/mnt/c/Users/u"},
                  {"C:", "/mnt/c"},
                  {"c:/", "/mnt/c"},
                  {"\\\\WSL$\\X\\home\\u", "/home/u"},
                  {"\\\\wsl.localhost\\other\\home\\u", "\\\\wsl.localhost\\other\\home\\u"},
                  {"\\\\?\\UNC\\wsl.localhost\\x\\tmp", "/tmp"},
                  {"\\\\?\\D:\\a", "/mnt/d/a"},
                  {"C:relative", "C:relative"}};
  for (const Back& c : to_local) EXPECT_EQ(to_local_path(wsl, c.in), c.local) << c.in;
  // Off WSL both pass their input through.
  EXPECT_EQ(to_windows_path({}, "/mnt/c/x"), "/mnt/c/x");
  EXPECT_EQ(to_local_path({}, "C:\\x"), "C:\\x");
}

TEST(BridgeTest, TheLookupFollowsTheEnvironmentAndRefusesAnUnfitRoot) {
  test::TempDir dir;
  const fs::path own = dir.path() / "own" / "peers";
  fs::create_directories(own);
  const fs::path other = dir.path() / "D";
  const fs::path no_mounts = dir.path() / "mounts";
  test::write_file(no_mounts, "");

  // No WSL_DISTRO_NAME: nothing, whatever the bridge variable says.
  platform::PairListEnv plain({{"VEXMOOR_PEERS_BRIDGE", other.string()}});
  BridgeInfo none = find_bridge_dirs({}, own, plain, no_mounts);
  EXPECT_EQ(none.host, "");
  EXPECT_FALSE(none.bridge_root);

  auto env = wsl_env({{"VEXMOOR_PEERS_BRIDGE", other.string()}});
  BridgeInfo found = find_bridge_dirs({}, own, env, no_mounts);
  EXPECT_EQ(found.host, "wsl:x");
  EXPECT_EQ(found.mount_root, "/mnt/");
  ASSERT_TRUE(found.bridge_root);
  EXPECT_EQ(*found.bridge_root, other);
  EXPECT_TRUE(found.in_use);
  EXPECT_TRUE(fs::is_directory(other / "live") && fs::is_directory(other / "box"));

  // Off wins over the variable; the own root is no bridge; a file is none.
  EXPECT_FALSE(find_bridge_dirs(bridge_setting_of("off"), own, env, no_mounts).bridge_root);
  auto self = wsl_env({{"VEXMOOR_PEERS_BRIDGE", own.string() + "/"}});
  EXPECT_FALSE(find_bridge_dirs({}, own, self, no_mounts).bridge_root);
  test::write_file(dir.path() / "file", "");
  auto file = wsl_env({{"VEXMOOR_PEERS_BRIDGE", (dir.path() / "file").string()}});
  const BridgeInfo refused = find_bridge_dirs({}, own, file, no_mounts);
  EXPECT_FALSE(refused.bridge_root);
  EXPECT_FALSE(refused.in_use);
  EXPECT_EQ(refused.host, "wsl:x");

  // Auto looks under the drive's Users: the profile whose peers changed last.
  const fs::path users = dir.path() / "mnt" / "c" / "Users";
  for (const char* who : {"Public", "ann", "bob"})
    fs::create_directories(users / who / "AppData" / "Local" / "vexmoor" / "peers" / "live");
  const fs::path bob_live = users / "bob" / "AppData" / "Local" / "vexmoor" / "peers" / "live";
  fs::last_write_time(bob_live, fs::last_write_time(bob_live) + std::chrono::hours(1));
  EXPECT_EQ(find_windows_peers_dir(users), bob_live.parent_path());
  const fs::path mounts = dir.path() / "mounts-c";
  test::write_file(mounts, "C:\\ " + (dir.path() / "mnt" / "c").string() + " drvfs rw 0 0\n");
  const BridgeInfo automatic = find_bridge_dirs({}, own, wsl_env(), mounts);
  EXPECT_EQ(automatic.mount_root, (dir.path() / "mnt").string() + "/");
  EXPECT_EQ(automatic.bridge_root, bob_live.parent_path());
  EXPECT_EQ(bridge_setting_of(" off ").kind, BridgeSetting::Kind::Off);
  EXPECT_EQ(bridge_setting_of("/some/where").path, "/some/where");
  EXPECT_EQ(bridge_setting_of(std::nullopt).kind, BridgeSetting::Kind::Auto);
}

PeerRecord windows_record(std::string sid, std::string name, uint64_t lease) {
  PeerRecord r;
  r.sid = std::move(sid);
  r.name = std::move(name);
  r.pid = 4242;
  r.cwd = "C:\\Users\\u\\proj";
  r.root = "C:\\Users\\u\\proj";
  r.model = "m";
  r.lease = lease;
  return r;
}

// The WSL session's state with the bridge in use, registered by hand.
std::shared_ptr<PeersState> bridged(const fs::path& own, const fs::path& other) {
  auto s = std::make_shared<PeersState>();
  s->peers_root = own;
  s->sid = "w-me";
  s->record.sid = "w-me";
  s->record.name = "api";
  s->record.pid = static_cast<uint32_t>(::getpid());
  s->record.cwd = "/home/u/api";
  s->record.root = "/home/u/api";
  s->registered = true;
  s->bridge.host = "wsl:x";
  s->bridge.mount_root = "/mnt/";
  s->bridge.in_use = true;
  s->bridge.bridge_root = other;
  for (const fs::path& d : {own / "live", other / "live", other / "box"}) fs::create_directories(d);
  return s;
}

TEST(BridgeTest, LeasedRecordsAreListedWhileTheirLeaseRunsAndRemovedLongAfter) {
  test::TempDir dir;
  const fs::path own = dir.path() / "own", other = dir.path() / "D";
  auto me = bridged(own, other);
  const uint64_t now = peer_now_ms();
  ASSERT_TRUE(
      write_live_record(other, "win-a", windows_record("win-a", "winpeer", now + 30'000), "tmp"));
  ASSERT_TRUE(write_live_record(other, "win-b", windows_record("win-b", "lapsed", now - 1), "tmp"));
  ASSERT_TRUE(
      write_live_record(other, "win-c", windows_record("win-c", "gone", now - 45'000), "tmp"));
  PeerRecord copy = windows_record("w-other", "mine", now + 30'000);
  copy.host = "wsl:x";  // this side's own copy there
  ASSERT_TRUE(write_live_record(other, "w-other", copy, "tmp"));

  std::lock_guard lock(me->mu);
  std::vector<PeerRecord> live = me->list_live_peers();
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0].name, "winpeer");
  EXPECT_EQ(live[0].host, "windows");
  EXPECT_EQ(live[0].cwd, "/mnt/c/Users/u/proj");
  EXPECT_TRUE(fs::exists(other / "live" / "win-b"));   // lapsed, kept a while
  EXPECT_FALSE(fs::exists(other / "live" / "win-c"));  // 45 s past its lease
  EXPECT_TRUE(fs::exists(other / "live" / "w-other"));
  // list_agents says where it runs.
  EXPECT_EQ(me->host_label(), "wsl:x");

  // The own record in the own root says this side's host and no lease; the
  // leased copy in the bridge root has the Windows side's paths.
  ASSERT_TRUE(publish_live_record(*me));
  const std::optional<PeerRecord> mine = read_peer_record(test::read_file(own / "live" / "w-me"));
  ASSERT_TRUE(mine);
  EXPECT_EQ(mine->host, "wsl:x");
  EXPECT_EQ(mine->lease, 0u);
  ASSERT_TRUE(publish_bridge_record(*me));
  const std::optional<PeerRecord> leased =
      read_peer_record(test::read_file(other / "live" / "w-me"));
  ASSERT_TRUE(leased);
  EXPECT_EQ(leased->host, "wsl:x");
  EXPECT_GE(leased->lease, now + kLeaseMs);
  EXPECT_EQ(leased->cwd, "\\\\wsl.localhost\\x\\home\\u\\api");

  // A letter to the Windows peer goes into its box in the bridge root.
  auto to = me->resolve_letter_recipient("winpeer");
  ASSERT_TRUE(to) << to.error();
  auto sent = me->send_letter((*to)[0], "hello", "");
  ASSERT_TRUE(sent) << sent.error();
  const fs::path box = other / "box" / "win-a" / "new";
  ASSERT_TRUE(fs::is_directory(box));
  const auto letter = fs::directory_iterator(box)->path();
  const std::optional<Letter> parsed = parse_letter(test::read_file(letter));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->cwd, "\\\\wsl.localhost\\x\\home\\u\\api");
  EXPECT_FALSE(fs::exists(own / "box" / "win-a"));
}

TEST(BridgeTest, WithoutABridgeInUseALeasedRecordIsNeitherListedNorRemoved) {
  test::TempDir dir;
  const fs::path own = dir.path() / "own";
  fs::create_directories(own / "live");
  const uint64_t now = peer_now_ms();
  PeerRecord r = windows_record("win-a", "winpeer", now - 50'000);
  r.host = "windows";
  ASSERT_TRUE(write_live_record(own, "win-a", r, "tmp"));
  EXPECT_TRUE(list_local_records(own, "me", {}, now).empty());
  EXPECT_TRUE(fs::exists(own / "live" / "win-a"));
  BridgeInfo in_use;
  in_use.host = "wsl:x";
  in_use.in_use = true;
  EXPECT_TRUE(list_local_records(own, "me", in_use, now).empty());
  EXPECT_FALSE(fs::exists(own / "live" / "win-a"));
}

TEST(BridgeTest, RegistrationOpensTheBridgeAndTheEndTakesTheCopyAway) {
  test::TempDir dir;
  const fs::path own = dir.path() / "own", other = dir.path() / "D";
  auto me = bridged(own, other);
  me->record.name = "api";
  open_bridge_registration(*me);
  EXPECT_TRUE(fs::exists(other / "wsl"));
  EXPECT_EQ(test::read_file(other / "box" / "w-me" / "name"), "api");
  EXPECT_TRUE(fs::exists(other / "live" / "w-me"));
  {
    std::lock_guard lock(me->mu);
    EXPECT_FALSE(me->republish_pending);
    EXPECT_GT(me->last_publish_ms, 0u);
  }
  // A status change makes the copy stale; the next beat writes it.
  reregister_peer_session(*me, {"", "m2", "", "fixing", 0, std::nullopt, PeerState::Busy});
  {
    std::lock_guard lock(me->mu);
    EXPECT_TRUE(me->republish_pending);
  }
  peer_beat(*me, wsl_env());
  const std::optional<PeerRecord> copy = read_peer_record(test::read_file(other / "live" / "w-me"));
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->doing, "fixing");
  EXPECT_EQ(copy->state, PeerState::Busy);
  withdraw_peer(*me);
  EXPECT_FALSE(fs::exists(other / "live" / "w-me"));
  EXPECT_FALSE(fs::exists(own / "live" / "w-me"));
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core
