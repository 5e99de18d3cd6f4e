// The site update against a signed release tree served on 127.0.0.1: the offer, the install
// and every refusal that leaves the command as it was.
#include "cli/commands/site_update.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/update/site.h"
#include "support/fake_build.h"
#include "support/temp_home.h"
#include "support/update_site.h"

namespace vx::cli {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "x86_64-unknown-linux-gnu";
constexpr std::string_view kFile = "vexmoor-x86_64-unknown-linux-gnu";

std::string stamp_text(std::string_view v, std::string_view c, int64_t d, std::string_view ch) {
  return fmt::format(R"({{"v":"{}","c":"{}","h":"","d":{},"ch":"{}","t":"{}","f":1,"abi":1}})", v,
                     c, d, ch, kTarget);
}

// What this process runs as, for the decisions that look at the running build.
const std::string kOwn = stamp_text("1.3.9", "0wn0000", 1767000000, "nightly");
const std::string kRelease = stamp_text("1.4.1", "abc1235", 1767605400, "nightly");
constexpr std::string_view kReleaseName = "1.4.1-abc1235-20260105.0930";

using test::sha256_of;
using test::UpdateSite;

// A home with a stub build installed by self-install, and the job's input over it.
struct Home {
  test::TempDir root;
  core::InstallPaths paths{root.path() / "bin" / "vexmoor", root.path() / "data"};
  explicit Home(const std::string& installed_stamp) {
    const fs::path stub = root.path() / "stub" / "vexmoor";
    test::write_build(stub, "installed", installed_stamp);
    auto r = core::self_install(paths, stub, 1, {"nightly", "site"});
    EXPECT_TRUE(r) << r.error();
  }
  SiteCheckInput input(const UpdateSite& site, bool install) const {
    SiteCheckInput in;
    in.base = site.base();
    in.paths = paths;
    in.install = install;
    in.own_stamp = kOwn;
    return in;
  }
  fs::path link() const { return fs::read_symlink(paths.command); }
};

TEST(SiteUpdate, OffersThenInstallsASignedRelease) {
  if (!UpdateSite::available()) GTEST_SKIP() << "minisign is not installed: no test key was made";
  UpdateSite site;
  site.publish(kRelease, kReleaseName, kFile);
  Home home(stamp_text("1.4.0", "abc1234", 1767000000, "nightly"));
  const fs::path before = home.link();

  EXPECT_EQ(check_site_update(home.input(site, false)),
            "1.4.1·abc1235\t/update installs it, its signature checked");
  EXPECT_EQ(home.link(), before);

  EXPECT_EQ(check_site_update(home.input(site, true)), "1.4.1·abc1235\t");
  EXPECT_EQ(home.link(), home.paths.data / "versions" / kReleaseName / "vexmoor");
  EXPECT_EQ(core::read_install_receipt(home.paths.data)->source, "site");
  for (const auto& entry : fs::directory_iterator(home.paths.data / "update"))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".download-")) << entry.path();
  EXPECT_EQ(core::update_progress().phase.load(), 0);
  // The command runs the release now: nothing newer, and nothing fetched but the feed.
  const size_t asked = site.requests_for("");
  EXPECT_EQ(check_site_update(home.input(site, true)), "1.4.1·abc1235\t");
  EXPECT_EQ(site.requests_for(""), asked + 2);
}

TEST(SiteUpdate, KeepsTheCommandWhenTheReleaseDoesNotHold) {
  if (!UpdateSite::available()) GTEST_SKIP() << "minisign is not installed: no test key was made";
  test::TempDir other;
  ASSERT_EQ(test::run_command(fmt::format("minisign -G -W -p '{0}/k.pub' -s '{0}/k.key' >/dev/null",
                                          other.path().string()))
                .status,
            0);
  const std::string offer = "1.4.1·abc1235\t/update installs it, its signature checked";
  struct Case {
    const char* what;
    std::function<void(UpdateSite&)> spoil;
    std::function<std::string(const UpdateSite&)> answer;
  } cases[] = {
      {"a flipped build byte",
       [](UpdateSite& s) {
         const fs::path f = s.tree() / kReleaseName / kFile;
         std::string bytes = test::read_file(f);
         bytes[20] ^= 1;
         test::write_file(f, bytes);
       },
       [&](const UpdateSite& s) {
         const fs::path f = s.tree() / kReleaseName / kFile;
         const std::string listed =
             test::read_file(s.tree() / kReleaseName / "SHA256SUMS").substr(0, 64);
         return fmt::format("{} (not installed: the SHA-256 of {} is {}, SHA256SUMS says {})",
                            offer, kFile, sha256_of(f), listed);
       }},
      {"SHA256SUMS signed with another key",
       [&](UpdateSite& s) {
         s.sign(s.tree() / kReleaseName / "SHA256SUMS", "release:1.4.1-abc1235-20260105.0930",
                other.path() / "k.key");
       },
       [&](const UpdateSite&) {
         return fmt::format("{} (not installed: SHA256SUMS of {}: signed with another key)", offer,
                            kReleaseName);
       }},
      {"another release's SHA256SUMS",
       [](UpdateSite& s) { s.sign(s.tree() / kReleaseName / "SHA256SUMS", "release:other"); },
       [&](const UpdateSite&) {
         return fmt::format("{} (not installed: the signature of SHA256SUMS is not {}'s)", offer,
                            kReleaseName);
       }},
      {"no build for this target",
       [](UpdateSite& s) {
         test::write_file(s.tree() / kReleaseName / "SHA256SUMS",
                          fmt::format("{}  {}\n", std::string(63, 'a'), kFile));
         s.sign(s.tree() / kReleaseName / "SHA256SUMS", "release:1.4.1-abc1235-20260105.0930");
       },
       [&](const UpdateSite&) {
         return fmt::format("{} (not installed: release {} has no build for {})", offer,
                            kReleaseName, kTarget);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UpdateSite site;
    site.publish(kRelease, kReleaseName, kFile);
    c.spoil(site);
    Home home(stamp_text("1.4.0", "abc1234", 1767000000, "nightly"));
    const fs::path before = home.link();
    EXPECT_EQ(check_site_update(home.input(site, true)), c.answer(site));
    EXPECT_EQ(home.link(), before);
    EXPECT_FALSE(fs::exists(home.paths.data / "versions" / kReleaseName));
    EXPECT_EQ(core::update_progress().phase.load(), 0);
  }
}

TEST(SiteUpdate, AnswersWhatTheSiteSaysBeforeAnyInstall) {
  if (!UpdateSite::available()) GTEST_SKIP() << "minisign is not installed: no test key was made";
  UpdateSite site;
  Home home(stamp_text("1.4.0", "abc1234", 1767000000, "nightly"));
  const std::string latest = site.base() + "/latest";

  EXPECT_EQ(check_site_update(home.input(site, true)).error(), latest + ": 404");
  test::write_file(site.tree() / "latest", std::string(1025, ' '));
  EXPECT_TRUE(check_site_update(home.input(site, true)).error().starts_with(latest + ": "));
  // An older signed release: the installed build is newer, and this build is not it.
  site.publish(stamp_text("1.3.0", "abc0000", 1767000000, "nightly"),
               "1.3.0-abc0000-20251229.0920", kFile);
  EXPECT_EQ(check_site_update(home.input(site, true)), "1.4.0·abc1234\t");

  platform::PairListEnv env({{"VEXMOOR_SITE", "http://example.org/"}, {"HOME", "/nonexistent"}});
  const SiteCheckInput far = site_check_input(env, "/", true, false, kOwn);
  EXPECT_EQ(check_site_update(far).error(),
            "VEXMOOR_SITE=http://example.org/: the site goes over https only (or http to "
            "localhost)");
  EXPECT_EQ(core::update_progress().phase.load(), 0);
}

TEST(SiteUpdate, ADeveloperBuildOutsideTheHistoryIsKeptAndNotAskedAgain) {
  if (!UpdateSite::available()) GTEST_SKIP() << "minisign is not installed: no test key was made";
  UpdateSite site;
  site.publish(kRelease, kReleaseName, kFile, "abc1235\nabc0000\n");
  Home home(stamp_text("1.4.0", "dev0001", 1767000000, "dev"));
  const fs::path before = home.link();
  EXPECT_EQ(check_site_update(home.input(site, false)),
            "1.4.1·abc1235\t/update installs it if your build is in its history");
  const std::string refusal =
      "1.4.1·abc1235\tnot installed: your build 1.4.0·dev0001 is not in 1.4.1·abc1235's "
      "history: it is kept";
  EXPECT_EQ(check_site_update(home.input(site, true)), refusal);
  EXPECT_EQ(check_site_update(home.input(site, true)), refusal);
  EXPECT_EQ(site.requests_for("/COMMITS"), 1u);
  EXPECT_EQ(home.link(), before);
}

TEST(SiteUpdate, ReadsTheChecksumListAndNamesTheBuildFile) {
  const std::string h(64, 'a'), upper(64, 'A');
  const std::pair<std::string, std::optional<std::string>> sums[] = {
      {h + "  vexmoor-x\n", h},
      {h + " *vexmoor-x\r\n", h},
      {upper + "\tvexmoor-x\n", h},
      {std::string(63, 'a') + "  vexmoor-x\n", std::nullopt},
      {h + "  vexmoor-y\n" + h + "  vexmoor-xx\n", std::nullopt},
      {"vexmoor-x\n", std::nullopt}};
  for (const auto& [text, want] : sums) EXPECT_EQ(sums_entry(text, "vexmoor-x"), want) << text;
  EXPECT_EQ(release_asset_name("x86_64-apple-darwin"), "vexmoor-x86_64-apple-darwin");
  EXPECT_EQ(release_asset_name("x86_64-pc-windows-msvc"), "vexmoor-x86_64-pc-windows-msvc.exe");
  EXPECT_EQ(release_asset_name("x86_64-pc-Windows"), "vexmoor-x86_64-pc-Windows");
  EXPECT_EQ(release_asset_name(""), "vexmoor-");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
