#include <gtest/gtest.h>

#include <filesystem>

#include "cli/front_program.h"
#include "support/temp_home.h"

namespace vx::test {

TEST(Binary, HelpFollowsVexmoorLang) {
  TempHome home;
  auto en = run_command("VEXMOOR_LANG= " + program_path() + " --help");
  EXPECT_EQ(en.status, 0);
  EXPECT_TRUE(en.out.starts_with("vexmoor \xE2\x80\x94 an ultrafast coding CLI harness\n"));
  EXPECT_EQ(en.out.size(), 7702u);
  auto ru = run_command("VEXMOOR_LANG=' RU ' " + program_path() + " -h");
  EXPECT_EQ(ru.status, 0);
  EXPECT_EQ(ru.out.size(), 9975u);
  auto de = run_command("VEXMOOR_LANG=de " + program_path() + " -h");
  EXPECT_EQ(de.out, en.out);
}

TEST(Binary, BadArgumentsExitTwoWithTheSentence) {
  auto r = run_command(program_path() + " --nope 2>&1");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "vexmoor: unknown flag `--nope`; see --help\n");
  auto ru = run_command("VEXMOOR_LANG=ru " + program_path() + " --nope 2>&1");
  EXPECT_EQ(ru.out, "vexmoor: неизвестный флаг `--nope`; см. --help\n");
}

TEST(Binary, VersionFastRoadIgnoresGarbageLanguage) {
  auto r = run_command("VEXMOOR_LANG=zz XDG_CONFIG_HOME=/nonexistent " + program_path() + " -V");
  EXPECT_EQ(r.status, 0);
  auto slow = run_command(program_path() + " -V=1");
  EXPECT_EQ(slow.status, 0);
  EXPECT_EQ(slow.out, r.out);
}

TEST(Binary, StartupTraceHasArgsThenAction) {
  auto r = run_command(program_path() + " --help --startup-trace 2>&1 >/dev/null");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.starts_with("{\"startup_trace\":{\"phases\":[{\"name\":\"args\",\"at_ns\":"))
      << r.out;
  EXPECT_NE(r.out.find("{\"name\":\"action\",\"at_ns\":"), std::string::npos);
  auto bad = run_command(program_path() + " --nope --startup-trace 2>&1");
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out.find("startup_trace"), std::string::npos);
}

// `vexmoor plugin ...`: the words go to `vexmoor-plugc` and its status comes back.
namespace {

namespace fs = std::filesystem;

void write_plugc_script(const fs::path& p, const std::string& body) {
  write_file(p, "#!/bin/sh\n" + body);
  fs::permissions(p, fs::perms::owner_all);
}

TEST(PluginCommand, RunsThePluginCompilerFromPathAndPassesItsStatusOn) {
  TempHome home;
  TempDir dir;
  const fs::path bin = dir.path() / "bin";
  write_plugc_script(bin / "vexmoor-plugc",
                     "printf '%s|' \"$@\"; echo \"key=${ANTHROPIC_API_KEY-unset}\"; exit 4\n");
  struct Case {
    std::string words;
    std::string out;
  };
  for (const Case& c : {Case{"build --help 'two words'", "build|--help|two words|key=unset\n"},
                        Case{"", "|key=unset\n"}}) {
    auto r = cli::test_front::run_program(
        dir.path(), "ANTHROPIC_API_KEY=sk-secret PATH='" + bin.string() + ":/usr/bin:/bin' ",
        "plugin " + c.words);
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

TEST(PluginCommand, TheOneBesideTheProgramWinsOverPath) {
  TempHome home;
  TempDir dir;
  const fs::path bin = dir.path() / "bin";
  const fs::path installed = dir.path() / "installed";
  write_plugc_script(bin / "vexmoor-plugc", "echo from-path\n");
  write_plugc_script(installed / "vexmoor-plugc", "echo beside \"$1\"; kill -9 $$\n");
  fs::copy_file(program_path(), installed / "vexmoor");
  auto r =
      run_command("cd '" + dir.path().string() + "' && PATH='" + bin.string() +
                  ":/usr/bin:/bin' '" + (installed / "vexmoor").string() + "' plugin new 2>&1");
  // A signal ends the plugin compiler: the status is 1.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "beside new\n");
}

TEST(PluginCommand, SaysWhereTheCommandsLiveWhenThePluginCompilerWillNotStart) {
  TempHome home;
  TempDir dir;
  auto r = cli::test_front::run_program(dir.path(), "PATH='" + dir.path().string() + "' ",
                                        "plugin build");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "vexmoor: `vexmoor-plugc` will not start: No such file or directory\n"
            "the plugin author's commands live in `vexmoor-plugc`, beside `vexmoor`\n");
}

}  // namespace
}  // namespace vx::test
