#include <gtest/gtest.h>

#include "cli/accounts/import_command.h"

namespace vx::cli {
namespace VX_UNITY_ID {

TEST(ImportCommand, FindsTheOtherSideOrSaysWhyNot) {
  const std::string name_it = ": name the directory, `vexmoor auth import /path/to/vexmoor`";
  EXPECT_EQ(find_other_side(std::nullopt, false).error(),
            "there is no other side here (neither WSL nor Windows)" + name_it);
  EXPECT_EQ(find_other_side(" windows ", false).error(),
            "there is no windows beside this system" + name_it);
  EXPECT_EQ(find_other_side("wsl:Debian", false).error(),
            "there is no wsl:Debian beside this system" + name_it);
  EXPECT_EQ(find_other_side("wsl:Debian", true).error(),
            "this is WSL already: `auth import windows` takes Windows'");
  EXPECT_EQ(find_other_side("Windows", false).value(), "Windows");  // a directory: case counts

  EXPECT_EQ(windows_drive_root(""), "/mnt/");
  EXPECT_EQ(windows_drive_root("proc /proc proc rw 0 0\n"
                               "drvfs /mnt/d drvfs rw,path=D:\\ 0 0\n"
                               "C:\\134 /win\\040drives/c 9p rw,dirsync 0 0\n"),
            "/win drives/");
  EXPECT_EQ(windows_drive_root("none /x/c drvfs rw,path=c:\\ 0 0\n"), "/x/");
}

TEST(ImportCommand, ReportListsWhatWasTakenAndCloses) {
  core::ImportReport r;
  EXPECT_EQ(import_report_text("/o", "/h", r, false),
            "from /o\ninto /h\nnothing to take: this side has it all\n");
  r.accounts_taken = {"openai", "xai"};
  r.accounts_kept = {"deepseek"};
  r.accounts_sign_in = {"anthropic"};
  r.settings_lines = {"default = m@openai"};
  EXPECT_EQ(import_report_text("/o", "/h", r, true),
            "from /o\ninto /h\n"
            "  accounts   openai, xai\n"
            "  settings   default = m@openai\n"
            "  kept here  deepseek\n"
            "             (another key under the same address: this side's stays)\n"
            "  oauth      anthropic — a token is not copied: its refresh would sign the other "
            "side out; sign in here: `vexmoor login anthropic`\n"
            "would take the above; --dry-run: nothing written\n");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
