#include "cli/commands/self_install.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <thread>

#include "core/lang/lang.h"
#include "core/update/install.h"
#include "support/fake_build.h"
#include "support/temp_home.h"

namespace vx::cli {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;
using platform::PairListEnv;

constexpr std::string_view kStamp =
    R"({"v":"1.4.0","c":"abc1234","h":"","d":1767605400,"ch":"dev","t":"x86_64","f":1,"abi":1})";

using test::fake_build;
using test::write_build;

// A temporary home with a fake build to install.
struct Install {
  test::TempDir root;
  fs::path exe = root.path() / "build" / "vexmoor";
  Install() { write_build(exe, "one", kStamp); }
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
  EXPECT_EQ(test::read_file(bin / "vexmoor"), fake_build("one", kStamp));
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
  ASSERT_EQ(core::list_version_entries(data).size(), 2u);

  // A different binary of the same stamp goes beside the first, and --keep 1 leaves the newest
  // older release only.
  const std::string two = R"({"v":"1.5.0","c":"def5678","d":1767700000})";
  write_build(in.exe, "two", two);
  ASSERT_EQ(in.run({}, env, two).status, 0);
  write_build(in.exe, "three", two);
  CommandOutput third = in.run({"--keep", "1"}, env, two);
  ASSERT_EQ(third.status, 0) << third.err;
  EXPECT_NE(third.out.find("installed 1.5.0·def5678 → " +
                           (data / "versions/1.5.0-def5678-20260106.1146.2").string()),
            std::string::npos)
      << third.out;
  EXPECT_NE(third.out.find("\nremoved: "), std::string::npos) << third.out;
  EXPECT_EQ(core::list_version_entries(data).size(), 2u);
  EXPECT_EQ(test::read_file(bin / "vexmoor"), fake_build("three", two));
}

TEST(SelfInstall, RefusesABuildWithoutItsStampOrAnsweringAsAnother) {
  Install in;
  const std::vector<platform::EnvPair> env = {{"HOME", in.home().string()}};
  test::write_file(in.exe, "#!/bin/sh\necho 'vexmoor 1.4.0 \u00b7 9999999 \u00b7 x'\nexit 0\n" +
                               std::string(core::stamp_marker()) + std::string(kStamp) + '\0');
  fs::permissions(in.exe, fs::perms::owner_all);
  CommandOutput other = in.run({}, env);
  EXPECT_EQ(other.status, 1);
  EXPECT_EQ(other.err, fmt::format("vexmoor: self-install: {} --version did not answer as build "
                                   "1.4.0·abc1234 does (vexmoor 1.4.0 · 9999999 · x): nothing "
                                   "was installed\n",
                                   in.exe.string()));
  test::write_file(in.exe, "#!/bin/sh\necho abc1234\n");
  CommandOutput none = in.run({}, env);
  EXPECT_EQ(none.err, fmt::format("vexmoor: self-install: {}: the binary carries no build stamp "
                                  "— build it from this tree\n",
                                  in.exe.string()));
  EXPECT_FALSE(fs::exists(in.home()));
}

TEST(SelfInstall, KeepsAPlainCommandBesideAVersionOfItsNameAndIgnoresTheUmask) {
  Install in;
  const mode_t old_umask = ::umask(077);
  CommandOutput first = in.run({}, {{"HOME", in.home().string()}});
  ::umask(old_umask);
  ASSERT_EQ(first.status, 0) << first.err;
  const fs::path versions = in.home() / ".local/share/vexmoor/versions";
  const fs::path version = versions / "1.4.0-abc1234-20260105.0930";
  for (const fs::path& p : {versions, version, version / "vexmoor"}) {
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
    EXPECT_EQ(st.st_mode & 0777, 0755u) << p;
  }
  // A plain command of the same stamp but other bytes: not taken for the installed version.
  const fs::path other_bin = in.root.path() / "other-bin";
  write_build(other_bin / "vexmoor", "patched", kStamp);
  CommandOutput second =
      in.run({}, {{"HOME", in.home().string()}, {"VEXMOOR_BIN_DIR", other_bin.string()}});
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_TRUE(second.out.starts_with(
      "vexmoor: the command of before is kept as 1.4.0-abc1234-20260105.0930.2\n"))
      << second.out;
  EXPECT_EQ(test::read_file(versions / "1.4.0-abc1234-20260105.0930.2" / "vexmoor"),
            fake_build("patched", kStamp));
  EXPECT_EQ(fs::read_symlink(other_bin / "vexmoor"), version / "vexmoor");
}

TEST(SelfInstall, TheReceiptKeepsEveryLinkOnOneLine) {
  test::TempDir root;
  const fs::path data = root.path() / "data";
  const fs::path command = root.path() / "a\nb\"c\\d" / "vexmoor";
  ASSERT_TRUE(core::write_install_receipt({command, data}, {"nightly", "site"}));
  const std::string text = test::read_file(data / "update" / "receipt");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5) << text;
  auto back = core::read_install_receipt(data);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->link, command.string());
  EXPECT_EQ(back->channel, "nightly");
  EXPECT_EQ(back->source, "site");
  EXPECT_GT(back->installed_at, 0u);
  const std::pair<const char*, std::optional<core::InstallReceipt>> cases[] = {
      {"channel = \"x\"\n", std::nullopt},
      {"link = \"\"\n", std::nullopt},
      {"link=\"/b\\\\in\\\"x\\\"\"\ninstalled_at = +12\nsource = plain\n",
       core::InstallReceipt{"/b\\in\"x\"", "", "plain", 12}},
      {"link = /x\ninstalled_at = 1x\n", core::InstallReceipt{"/x", "", "", 0}},
      // The header an earlier version wrote.
      {"# vexmoor: who installed the command (PLAN.md \u00a75.186)\nlink = /x\n",
       core::InstallReceipt{"/x", "", "", 0}}};
  for (const auto& [receipt, want] : cases) {
    test::write_file(data / "update" / "receipt", receipt);
    EXPECT_EQ(core::read_install_receipt(data), want) << receipt;
  }
}

// A version directory that appears under the final name while the install prepares its own is
// not replaced, even when empty.
TEST(SelfInstall, NeverRenamesOverAVersionThatAppeared) {
  Install in;
  const fs::path data = in.root.path() / "data";
  const core::InstallPaths paths{in.root.path() / "bin" / "vexmoor", data};
  const fs::path version = data / "versions" / "1.4.0-abc1234-20260105.0930";
  std::vector<int> stages;
  auto r = core::self_install(paths, in.exe, 1, {"dev", "site"}, {},
                              [&](int stage, const fs::path&) -> std::optional<std::string> {
                                stages.push_back(stage);
                                fs::create_directories(version);
                                return std::nullopt;
                              });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), fmt::format("{}: File exists", version.string()));
  EXPECT_EQ(stages, std::vector<int>{0});
  EXPECT_TRUE(fs::is_empty(version));
  EXPECT_FALSE(fs::exists(paths.command));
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


// The real program in a temporary home, XDG directories and VEXMOOR_BIN_DIR of its own.
struct RealInstall {
  test::TempDir root;
  fs::path bin = root.path() / "bin";
  fs::path data = root.path() / "data" / "vexmoor";
  test::CommandResult run(const std::string& args) const {
    return test::run_command(fmt::format(
        "env -i HOME={0}/home XDG_DATA_HOME={0}/data XDG_CONFIG_HOME={0}/config "
        "XDG_STATE_HOME={0}/state VEXMOOR_BIN_DIR={1} PATH={1}:/usr/bin:/bin '{2}' {3} 2>&1",
        root.path().string(), bin.string(), test::program_path(), args));
  }
};

TEST(SelfInstallBinary, InstallsWithReceiptKeepsTheCommandOfBeforeAndPrunes) {
  RealInstall in;
  // A plain command of an earlier build: kept under its stamp's name before the link replaces it.
  const std::string old_stamp =
      R"({"v":"1.3.0","c":"0ld0001","h":"","d":1767605400,"ch":"nightly","t":"x","f":1,"abi":1})";
  write_build(in.bin / "vexmoor", "old", old_stamp);
  const test::CommandResult first = in.run("self-install");
  ASSERT_EQ(first.status, 0) << first.out;
  EXPECT_TRUE(first.out.starts_with(
      "vexmoor: the command of before is kept as 1.3.0-0ld0001-20260105.0930\n"))
      << first.out;
  const std::regex installed("\ninstalled ([^ ]+)·([0-9a-f]+|unknown) → (.*/versions/"
                             "[^ /]+-[0-9]{8}\\.[0-9]{4})\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(first.out, m, installed)) << first.out;
  const fs::path version = m[3].str();
  EXPECT_EQ(version.parent_path(), in.data / "versions");
  const fs::path link = fs::read_symlink(in.bin / "vexmoor");
  EXPECT_TRUE(link.is_absolute());
  EXPECT_EQ(link, version / "vexmoor");

  const std::string receipt = test::read_file(in.data / "update" / "receipt");
  const std::regex lines(
      "# vexmoor: who installed the command\nlink = \"([^\"]*)\"\n"
      "channel = \"dev\"\nsource = \"site\"\ninstalled_at = [0-9]+\n");
  ASSERT_TRUE(std::regex_match(receipt, m, lines)) << receipt;
  EXPECT_EQ(m[1].str(), (in.bin / "vexmoor").string());

  const test::CommandResult again = in.run("self-install --keep 0");
  ASSERT_EQ(again.status, 0) << again.out;
  EXPECT_NE(again.out.find(" (the same build again)\nremoved: 1.3.0-0ld0001-20260105.0930\n"),
            std::string::npos)
      << again.out;
  EXPECT_FALSE(fs::exists(in.data / "versions" / "1.3.0-0ld0001-20260105.0930"));
}

TEST(SelfInstallBinary, GivesUpWhenAnotherProcessHoldsTheVersions) {
  if (test::run_command("command -v flock >/dev/null").status != 0)
    GTEST_SKIP() << "flock is not installed";
  RealInstall in;
  fs::create_directories(in.data / "versions");
  const std::string held = (in.root.path() / "held").string();
  // flock takes the lock, then its child writes its pid; the install starts once it is held.
  test::run_command(
      fmt::format("flock '{}' sh -c 'echo $$ > {}.new; mv {}.new {}; exec sleep 120' "
                  ">/dev/null 2>&1 &",
                  (in.data / "versions").string(), held, held, held));
  for (int i = 0; i < 1000 && !fs::exists(held); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(held));
  const auto start = std::chrono::steady_clock::now();
  const test::CommandResult r = in.run("self-install");
  const auto waited = std::chrono::steady_clock::now() - start;
  test::run_command(fmt::format("kill $(cat '{}')", held));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, fmt::format("vexmoor: self-install: {}: the versions is being written by "
                               "another vexmoor: try again\n",
                               (in.data / "versions").string()));
  EXPECT_GE(waited, std::chrono::seconds(10));
  EXPECT_FALSE(fs::exists(in.bin / "vexmoor"));
}
}  // namespace
}  // namespace vx::cli
