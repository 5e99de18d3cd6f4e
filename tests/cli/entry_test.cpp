#include <gtest/gtest.h>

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

}  // namespace vx::test
