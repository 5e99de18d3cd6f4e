#include "cli/agents/doctor.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/lang/lang.h"
#include "support/temp_home.h"

namespace vx::cli {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;
using platform::PairListEnv;

void write_stub(const fs::path& p, std::string_view body) {
  test::write_file(p, fmt::format("#!/bin/sh\n{}\n", body));
  ::chmod(p.c_str(), 0755);
}

CommandOutput doctor(std::vector<std::string> words, std::vector<platform::EnvPair> vars,
                     const fs::path& cwd = "/", int landlock_abi = 7) {
  PairListEnv env(std::move(vars));
  return run_doctor(words, env, cwd, landlock_abi);
}

TEST(Doctor, WordsThatNameNoTargetPrintTheUsage) {
  const std::string usage = std::string(doctor_usage()) + "\n";
  EXPECT_EQ(doctor_usage().size(), 511u);
  for (auto words : std::vector<std::vector<std::string>>{{},
                                                          {"a", "b", "c"},
                                                          {"versions", "--help"},
                                                          {"deepseek"},
                                                          {"claude-code", "other/work"},
                                                          {"muse", "--help"}})
    EXPECT_EQ(doctor(words, {}).out, usage) << (words.empty() ? "" : words[0]);
  EXPECT_EQ(doctor({"a", "b", "c"}, {}).status, 1);

  CommandOutput bad = doctor({"claude-code", "Work"}, {});
  EXPECT_EQ(bad.out, "claude-code/Work: not an address\n" + usage);
  EXPECT_EQ(bad.status, 1);
  EXPECT_TRUE(bad.err.empty());

  // A provider of two words names nothing: said so, through the program.
  test::TempHome home;
  const auto spaced = test::run_command("'" + test::program_path() + "' doctor 'bad name'");
  EXPECT_EQ(spaced.out, "bad name: not an address\n" + usage);
  EXPECT_EQ(spaced.status, 1);

  core::set_interface_language(core::Language::Russian);
  EXPECT_EQ(doctor_usage().size(), 792u);
  EXPECT_TRUE(doctor({"a@b"}, {}).out.starts_with("a@b: это не адрес\n"));
  core::set_interface_language(core::Language::English);
}

TEST(Doctor, AKernelWithoutLandlockIsNamedOnce) {
  const std::string line =
      "  kernel     no Landlock: commands judged read-only run without the kernel's second wall\n";
  test::TempDir bin;
  write_stub(bin.path() / "muse", "exit 0");
  CommandOutput bare = doctor({"muse"}, {{"PATH", bin.path().string()}}, "/", 0);
  EXPECT_EQ(bare.out, line + "  program    muse: found\n");
  EXPECT_EQ(bare.status, 0);
  EXPECT_EQ(doctor({}, {}, "/", 0).out, line + std::string(doctor_usage()) + "\n");
  EXPECT_EQ(doctor({"muse"}, {{"PATH", bin.path().string()}}, "/", 1).out.find("Landlock"),
            std::string::npos);
}

TEST(Doctor, MuseAndAgyAreFoundOrNot) {
  test::TempDir bin;
  write_stub(bin.path() / "muse", "exit 0");
  CommandOutput found = doctor({"muse", "--latest"}, {{"PATH", bin.path().string()}});
  EXPECT_EQ(found.out, "  program    muse: found\n");
  EXPECT_EQ(found.status, 0);
  CommandOutput agy = doctor({"antigravity"}, {{"PATH", bin.path().string()}});
  EXPECT_EQ(
      agy.out,
      "  program    agy: missing · `agy` is not found: put it on PATH or name it in VEXMOOR_AGY\n");
  EXPECT_EQ(agy.status, 1);
}

TEST(Doctor, VersionsReportLabelsAndPrunes) {
  test::TempDir root;
  const fs::path data = root.path() / "data" / "vexmoor";
  const fs::path bin = root.path() / "bin";
  for (auto [name, at] : {std::pair{"1.0-a-1", 100}, {"1.1-b-2", 200}, {"1.2-c-3", 300}}) {
    test::write_file(data / "versions" / name / "vexmoor", "x");
    test::write_file(data / "versions" / name / "INSTALLED", fmt::format("{}\n", at));
  }
  fs::create_directories(bin);
  fs::create_symlink(data / "versions" / "1.2-c-3" / "vexmoor", bin / "vexmoor");
  // Relative directories are taken against the current directory.
  const std::vector<platform::EnvPair> env = {{"XDG_DATA_HOME", "data"},
                                              {"VEXMOOR_BIN_DIR", "bin"}};

  CommandOutput report = doctor({"versions"}, env, root.path());
  EXPECT_EQ(report.status, 0);
  EXPECT_EQ(report.out,
            "  1.2-c-3  current\n"
            "  1.1-b-2  kept: to roll back to, or your own build\n"
            "  1.0-a-1  surplus\n"
            "1 surplus: vexmoor doctor versions --prune removes them\n");

  CommandOutput pruned = doctor({"--prune", "versions"}, env, root.path());
  EXPECT_EQ(pruned.status, 0);
  EXPECT_TRUE(pruned.out.ends_with("removed: 1.0-a-1\n")) << pruned.out;
  EXPECT_FALSE(fs::exists(data / "versions" / "1.0-a-1"));
  EXPECT_TRUE(fs::exists(data / "versions" / "1.1-b-2"));

  EXPECT_TRUE(doctor({"versions"}, env, root.path()).out.ends_with("nothing surplus\n"));
  EXPECT_EQ(doctor({"versions"}, {}).out, "no data directory: set HOME\n");
  EXPECT_EQ(doctor({"versions"}, {{"XDG_DATA_HOME", "/d"}}).out,
            "no HOME: set it, or VEXMOOR_BIN_DIR\n");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
