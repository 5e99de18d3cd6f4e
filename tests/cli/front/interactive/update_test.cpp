// The site update in the interactive session: with `updates = "site"` the release is offered
// after the first frame, `/update` installs it, and the site is not asked again meanwhile.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>

#include "core/update/install.h"
#include "support/fake_build.h"
#include "support/temp_home.h"
#include "support/tmux_run.h"
#include "support/update_site.h"

namespace vx::cli {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kName = "1.4.1-abc1235-20260105.0930";

// The site publishes a signed 1.4.1, and a nightly 1.4.0 is installed as the command in
// directories of the test's own; a session started with `env` and `options` asks that site.
struct SiteRelease {
  test::UpdateSite site;
  test::TempDir place;
  core::InstallPaths paths{place.path() / "bin" / "vexmoor", place.path() / "data" / "vexmoor"};
  std::string env;
  test::TmuxOptions options;

  bool publish_and_install() {
    site.publish(
        R"({"v":"1.4.1","c":"abc1235","h":"","d":1767605400,"ch":"nightly","t":"x86_64-unknown-linux-gnu","f":1,"abi":1})",
        kName, "vexmoor-x86_64-unknown-linux-gnu");
    test::write_build(place.path() / "stub" / "vexmoor", "installed",
                      R"({"v":"1.4.0","c":"abc1234","h":"","d":1767000000,"ch":"nightly","t":"x86_64-unknown-linux-gnu"})");
    options.settings = "sidebar = \"off\"\nupdates = \"site\"\n";
    env = fmt::format("VEXMOOR_SITE={} XDG_DATA_HOME={} VEXMOOR_BIN_DIR={}", site.base(),
                      (place.path() / "data").string(), (place.path() / "bin").string());
    return core::self_install(paths, place.path() / "stub" / "vexmoor", 1, {"nightly", "site"})
        .has_value();
  }
};

TEST(InteractiveUpdate, OffersTheSignedReleaseAndUpdateInstallsIt) {
  if (!test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  if (!test::UpdateSite::available())
    GTEST_SKIP() << "minisign is not installed: no test key was made";
  SiteRelease r;
  ASSERT_TRUE(r.publish_and_install());
  test::UpdateSite& site = r.site;
  const core::InstallPaths& paths = r.paths;
  const fs::path before = fs::read_symlink(paths.command);
  test::TmuxRun t("", "", r.env, r.options);
  ASSERT_TRUE(t.wait_for_text("1.4.1·abc1235 is out on 127.0.0.1")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("/update installs it, its signature checked")) << t.screen();
  EXPECT_EQ(fs::read_symlink(paths.command), before);

  // The status line follows the install while the build comes slowly.
  site.delay_builds(4s);
  test::type_line(t, "/update");
  EXPECT_TRUE(t.wait_for_text("update: downloading", 30s)) << t.screen();
  ASSERT_TRUE(t.wait_for_text("1.4.1·abc1235 is installed — /restart runs it", 30s)) << t.screen();
  EXPECT_EQ(fs::read_symlink(paths.command), paths.data / "versions" / kName / "vexmoor");
  EXPECT_EQ(core::read_install_receipt(paths.data)->source, "site");
  for (const auto& entry : fs::directory_iterator(paths.data / "update"))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".download-")) << entry.path();
  // One check after the first frame, one for /update: the next waits ten minutes.
  EXPECT_EQ(site.requests_for("/latest"), 2u);
  test::quit(t);
}

// Another process installs a newer build while the session runs: the session names it, and
// /restart starts that build (a stand-in that says which it is) in place of this one.
TEST(InteractiveUpdate, ABuildInstalledMeanwhileIsAnnouncedAndTheRestartRunsIt) {
  if (!test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::TempDir place;
  const core::InstallPaths paths{place.path() / "bin" / "vexmoor",
                                 place.path() / "data" / "vexmoor"};
  test::write_build(
      place.path() / "stub" / "vexmoor", "installed",
      R"({"v":"1.4.0","c":"abc1234","h":"","d":1767000000,"ch":"nightly","t":"x86_64-unknown-linux-gnu"})");
  ASSERT_TRUE(core::self_install(paths, place.path() / "stub" / "vexmoor", 1, {"nightly", "site"}));

  // No `updates` setting: the default, local, tells of builds installed meanwhile.
  test::TmuxOptions options;
  const std::string env =
      fmt::format("XDG_DATA_HOME={} VEXMOOR_BIN_DIR={}", (place.path() / "data").string(),
                  (place.path() / "bin").string());
  test::TmuxRun t("", "", env, options);
  ASSERT_TRUE(t.wait_for_text("F1 keys")) << t.screen();

  // The second self-install, of a newer stand-in build.
  test::write_build(
      place.path() / "newer" / "vexmoor", "newer",
      R"({"v":"1.4.1","c":"abc1235","h":"","d":1767605400,"ch":"nightly","t":"x86_64-unknown-linux-gnu"})");
  ASSERT_TRUE(
      core::self_install(paths, place.path() / "newer" / "vexmoor", 1, {"nightly", "site"}));
  ASSERT_TRUE(t.wait_for_text("↑ vexmoor 1.4.1·abc1235 installed (this session runs", 30s))
      << t.screen();
  EXPECT_TRUE(t.wait_for_text("— /restart")) << t.screen();

  test::type_line(t, "/restart");
  ASSERT_TRUE(t.wait_for(
      [&] { return t.log().find("vexmoor 1.4.1 · abc1235 · newer") != std::string::npos; }, 30s))
      << t.screen() << t.file("stderr");
}

// Enter on the offer the status line shows installs the release and restarts into it.
TEST(InteractiveUpdate, EnterOnTheOfferInstallsTheReleaseAndRestartsIntoIt) {
  if (!test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  if (!test::UpdateSite::available())
    GTEST_SKIP() << "minisign is not installed: no test key was made";
  SiteRelease r;
  ASSERT_TRUE(r.publish_and_install());
  test::TmuxRun t("", "", r.env, r.options);
  ASSERT_TRUE(t.wait_for_text("1.4.1·abc1235 is out on 127.0.0.1 · Enter updates and restarts"))
      << t.screen();
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for(
      [&] { return t.log().find("vexmoor 1.4.1 · abc1235 · release") != std::string::npos; }, 60s))
      << t.screen() << t.file("stderr");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
