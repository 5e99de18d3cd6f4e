// What a running session sees of the installed command: which build it runs now, against
// the build of the session, and the fingerprint that tells an install happened.
#include <gtest/gtest.h>

#include "core/update/install.h"
#include "core/update/release_watch.h"
#include "support/fake_build.h"
#include "support/temp_home.h"

namespace vx::core {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;

constexpr std::string_view kOld =
    R"({"v":"1.4.0","c":"abc1234","h":"","d":1767000000,"ch":"nightly","t":"x86_64-unknown-linux-gnu","abi":2})";
constexpr std::string_view kNew =
    R"({"v":"1.4.1","c":"abc1235","h":"","d":1767605400,"ch":"nightly","t":"x86_64-unknown-linux-gnu","abi":1})";

struct Place {
  test::TempDir root;
  InstallPaths paths{root.path() / "bin" / "vexmoor", root.path() / "data"};
  void install(std::string_view tag, std::string_view stamp) {
    const fs::path stub = root.path() / "stub" / tag / "vexmoor";
    test::write_build(stub, tag, stamp);
    auto done = self_install(paths, stub, 5, {"nightly", "site"});
    ASSERT_TRUE(done) << done.error();
  }
};

TEST(ReleaseWatch, NamesTheCommandsBuildWhenItIsAnotherOne) {
  Place p;
  p.install("first", kOld);
  const BuildStamp running = *parse_build_stamp(kOld);
  EXPECT_FALSE(installed_release(p.paths, running));  // the session's own build

  const std::string before = install_fingerprint(p.paths);
  p.install("second", kNew);
  EXPECT_NE(install_fingerprint(p.paths), before);
  EXPECT_EQ(install_fingerprint(p.paths), install_fingerprint(p.paths));
  auto found = installed_release(p.paths, running);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->version, "1.4.1·abc1235");
  EXPECT_EQ(found->running, "1.4.0·abc1234");
  EXPECT_FALSE(found->older);
  EXPECT_TRUE(found->reads_older_formats);  // its abi 1 is below the session's 2
  EXPECT_EQ(found->binary, fs::canonical(p.paths.command));
  // The digest is the one sha256sum gives for the file the command runs.
  const test::CommandResult sum = test::run_command("sha256sum '" + found->binary.string() + "'");
  EXPECT_EQ(sum.out.substr(0, 64), found->sha256);

  // Seen from the newer build, the older one is older; a session of no stamp learns nothing
  // of the order.
  p.install("third", kOld);
  found = installed_release(p.paths, *parse_build_stamp(kNew));
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->older);
  EXPECT_FALSE(found->reads_older_formats);
  found = installed_release(p.paths, std::nullopt);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->running, "");
  EXPECT_FALSE(found->older);
}

TEST(ReleaseWatch, ReleaseNotesBecomeOneInertLine) {
  Place p;
  p.install("new", kNew);
  const fs::path notes = fs::canonical(p.paths.command).parent_path() / "NOTES";
  test::write_file(notes, "fixes the pager\n\x1b]0;owned\x07 and\r\nmore\n\n");
  auto found = installed_release(p.paths, *parse_build_stamp(kOld));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->note.find('\x1b'), std::string::npos) << found->note;
  EXPECT_EQ(found->note.find('\n'), std::string::npos) << found->note;
  EXPECT_TRUE(found->note.starts_with("fixes the pager")) << found->note;
}

TEST(ReleaseWatch, NothingWithoutACommandOrItsStamp) {
  Place p;
  EXPECT_FALSE(installed_release(p.paths, *parse_build_stamp(kOld)));
  EXPECT_EQ(install_fingerprint(p.paths), "-|-|-");
  test::write_file(p.paths.command, "#!/bin/sh\nexit 0\n");
  EXPECT_FALSE(installed_release(p.paths, *parse_build_stamp(kOld)));
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core
