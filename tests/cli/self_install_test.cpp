#include "cli/self_install.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/lang.h"
#include "core/update/install.h"
#include "support/temp_home.h"

namespace vx::cli {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;
using platform::PairListEnv;

constexpr std::string_view kStamp =
    R"({"v":"1.4.0","c":"abc1234","h":"","d":1767605400,"ch":"dev","t":"x86_64","f":1,"abi":1})";

// A temporary home with a fake build to install.
struct Install {
  test::TempDir root;
  fs::path exe = root.path() / "build" / "vexmoor";
  Install() { test::write_file(exe, "binary one"); }
  fs::path home() const { return root.path() / "home"; }
  CommandOutput run(std::vector<std::string> words, std::vector<platform::EnvPair> vars,
                    std::optional<std::string_view> stamp = kStamp) const {
    PairListEnv env(std::move(vars));
    SelfInstallRun r{words, &env, exe, stamp, root.path()};
    return run_self_install(r);
  }
};

TEST(SelfInstall, ArgumentsAreReadInOrder) {
  Install in;
  const std::vector<platform::EnvPair> env = {{"HOME", in.home().string()}};
  CommandOutput help = in.run({"--help", "--bogus"}, env);
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, self_install_usage());
  EXPECT_EQ(self_install_usage().size(), 400u);

  struct Case {
    std::vector<std::string> words;
    std::string_view error;
  } cases[] = {
      {{"--bogus", "--help"}, "--bogus: not an argument of self-install"},
      {{"--keep"}, "--keep wants a number"},
      {{"--keep", "two"}, "--keep two: not a number"},
      {{"--keep", "+"}, "--keep +: not a number"},
      {{"--keep", ""}, "--keep : not a number"},
      {{"--keep", "18446744073709551616"}, "--keep 18446744073709551616: not a number"},
  };
  for (const Case& c : cases) {
    CommandOutput r = in.run(c.words, env);
    EXPECT_EQ(r.status, 2) << c.error;
    EXPECT_EQ(r.err, fmt::format("vexmoor: {}\n\n{}\n", c.error, self_install_usage()));
    EXPECT_TRUE(r.out.empty());
  }
  EXPECT_FALSE(fs::exists(in.home()));

  core::set_interface_language(core::Language::Russian);
  CommandOutput ru = in.run({"--keep"}, env);
  core::set_interface_language(core::Language::English);
  EXPECT_TRUE(ru.err.starts_with("vexmoor: --keep требует число\n\n"));
  EXPECT_EQ(ru.err.size(), std::string_view("vexmoor: --keep требует число\n\n").size() + 615 + 1);
}

TEST(SelfInstall, InstallsIntoHomeAndNamesTheExportLine) {
  Install in;
  CommandOutput r = in.run({"--keep", "0"}, {{"HOME", in.home().string()}, {"PATH", "/usr/bin"}});
  ASSERT_EQ(r.status, 0) << r.err;
  const fs::path bin = in.home() / ".local" / "bin";
  const fs::path version = in.home() / ".local/share/vexmoor/versions/1.4.0-abc1234-20260105.0930";
  EXPECT_EQ(r.out,
            fmt::format("vexmoor: installed 1.4.0·abc1234 → {}\n"
                        "vexmoor: {} is not on your PATH; add it (to ~/.profile, ~/.bashrc or "
                        "~/.zshrc):\n\n    export PATH=\"$HOME/.local/bin:$PATH\"\n\n"
                        "vexmoor: run: vexmoor\n",
                        version.string(), bin.string()));
  EXPECT_EQ(fs::read_symlink(bin / "vexmoor"), version / "vexmoor");
  EXPECT_EQ(test::read_file(bin / "vexmoor"), "binary one");
  struct stat st {};
  ASSERT_EQ(::stat((version / "vexmoor").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST(SelfInstall, BinDirectoryOnPathNeedsNoExportLine) {
  Install in;
  const fs::path bin = in.root.path() / "mybin";
  CommandOutput off = in.run({}, {{"HOME", in.home().string()}, {"VEXMOOR_BIN_DIR", bin.string()}});
  ASSERT_EQ(off.status, 0) << off.err;
  EXPECT_NE(off.out.find(fmt::format("    export PATH=\"{}:$PATH\"\n", bin.string())),
            std::string::npos);
  // Listed with a trailing slash among other entries: the same directory.
  CommandOutput on = in.run({}, {{"HOME", in.home().string()},
                                 {"VEXMOOR_BIN_DIR", bin.string()},
                                 {"PATH", "/usr/bin:" + bin.string() + "/:/bin"}});
  ASSERT_EQ(on.status, 0) << on.err;
  EXPECT_EQ(on.out.find("not on your PATH"), std::string::npos);
  EXPECT_NE(on.out.find(" (the same build again)"), std::string::npos);
}

TEST(SelfInstall, FailuresAreSentencesWithStatusOne) {
  Install in;
  struct Case {
    std::vector<platform::EnvPair> env;
    std::optional<std::string_view> stamp;
    std::string_view err;
  } cases[] = {
      {{}, kStamp, "vexmoor: self-install: no data directory: set HOME\n"},
      {{{"XDG_DATA_HOME", "/tmp/x"}},
       kStamp,
       "vexmoor: self-install: no HOME: set it, or VEXMOOR_BIN_DIR\n"},
      {{{"HOME", "/tmp/x"}}, std::nullopt, "vexmoor: self-install: this build carries no stamp\n"},
      {{{"HOME", "/tmp/x"}},
       R"({"v":"1 0","c":"a"})",
       "vexmoor: self-install: this build carries no stamp\n"},
  };
  for (const Case& c : cases) {
    CommandOutput r = in.run({}, c.env, c.stamp);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(r.out.empty());
  }
}

TEST(SelfInstall, KeepsTheCommandOfBeforeAndPrunesOldReleases) {
  Install in;
  const fs::path bin = in.home() / ".local" / "bin";
  test::write_file(bin / "vexmoor", "a plain old build");
  const std::vector<platform::EnvPair> env = {{"HOME", in.home().string()}, {"PATH", bin.string()}};
  CommandOutput first = in.run({}, env);
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_TRUE(first.out.starts_with("vexmoor: the command of before is kept as unknown-"));
  const fs::path data = in.home() / ".local/share/vexmoor";
  ASSERT_EQ(core::installed_releases(data).size(), 2u);

  // A different binary of the same stamp goes beside the first, and --keep 1 leaves the newest
  // older release only.
  test::write_file(in.exe, "binary two");
  const std::string two = R"({"v":"1.5.0","c":"def5678","d":1767700000})";
  ASSERT_EQ(in.run({}, env, two).status, 0);
  test::write_file(in.exe, "binary three");
  CommandOutput third = in.run({"--keep", "1"}, env, two);
  ASSERT_EQ(third.status, 0) << third.err;
  EXPECT_NE(third.out.find("installed 1.5.0·def5678 → " +
                           (data / "versions/1.5.0-def5678-20260106.1146.2").string()),
            std::string::npos)
      << third.out;
  EXPECT_NE(third.out.find("\nremoved: "), std::string::npos) << third.out;
  EXPECT_EQ(core::installed_releases(data).size(), 2u);
  EXPECT_EQ(test::read_file(bin / "vexmoor"), "binary three");
}

TEST(BuildStamp, OnlyAWellFormedStampIsRead) {
  auto s = core::parse_build_stamp(kStamp);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->d, 1767605400);
  EXPECT_EQ(core::version_dir_name(*s), "1.4.0-abc1234-20260105.0930");
  EXPECT_EQ(core::short_build_label(*s), "1.4.0·abc1234");
  EXPECT_TRUE(core::parse_build_stamp(R"( {"v":"1","c":"a","f":4294967295,"x":0,"z":[1]})"));
  for (std::string_view bad :
       {R"({"v":"1 0","c":"a"})", R"({"v":"1","c":"a","t":"x/y"})",
        R"({"v":"1","c":"a","ch":".."})", R"({"v":"1","c":""})", R"({"v":"1","c":"a","d":-1})",
        R"({"v":"1","c":"a","abi":4294967296})", R"({"v":1,"c":"a"})", R"([])", ""})
    EXPECT_FALSE(core::parse_build_stamp(bad)) << bad;
}

}  // namespace
}  // namespace vx::cli

namespace vx::cli {
namespace VX_UNITY_ID {

// The real binary carries its stamp, installs itself and then finds itself as current.
TEST(SelfInstallBinary, InstallsItselfAndDoctorNamesItCurrent) {
  test::TempDir root;
  const std::string env = fmt::format("env -i HOME={0} PATH=/usr/bin:/bin ", root.path().string());
  const test::CommandResult install =
      test::run_command(env + test::program_path() + " self-install --keep 0 2>&1");
  ASSERT_EQ(install.status, 0) << install.out;
  EXPECT_TRUE(install.out.starts_with("vexmoor: installed ")) << install.out;
  EXPECT_TRUE(install.out.ends_with("vexmoor: run: vexmoor\n")) << install.out;
  EXPECT_TRUE(fs::is_symlink(root.path() / ".local" / "bin" / "vexmoor"));

  const test::CommandResult versions =
      test::run_command(env + test::program_path() + " doctor versions 2>&1");
  EXPECT_EQ(versions.status, 0);
  EXPECT_NE(versions.out.find("  current\nnothing surplus\n"), std::string::npos) << versions.out;
  EXPECT_EQ(test::run_command(env + test::program_path() + " doctor 2>&1").status, 1);
  EXPECT_EQ(
      test::run_command(env + test::program_path() + " self-install --keep x 2>/dev/null").status,
      2);
}

}  // namespace
}  // namespace vx::cli
