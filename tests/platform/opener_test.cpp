// The sign-ins' opener: wslview, xdg-open, then open, each until one exits 0; Debian's
// "open" (openvt) is passed over; only https, or http to this machine, is opened.
#include "platform/opener.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_home.h"

namespace vx::platform {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;

// A directory of programs that append their name and argument to `log` and exit `status`.
struct OpenerBin {
  test::TempDir dir;
  fs::path log = dir.path() / "log";
  void add(const std::string& name, int status) {
    const fs::path p = dir.path() / name;
    test::write_file(p, "#!/bin/sh\necho \"" + name + " $*\" >> '" + log.string() + "'\nexit " +
                            std::to_string(status) + "\n");
    fs::permissions(p, fs::perms::owner_all);
  }
  PairListEnv env() const {
    return PairListEnv({{"PATH", dir.path().string()}, {"DISPLAY", ":0"}});
  }
};

TEST(SignInOpener, AFailedOpenerPassesTheTurnAndOpenComesLast) {
  OpenerBin bin;
  bin.add("xdg-open", 1);
  bin.add("open", 0);
  EXPECT_TRUE(open_sign_in_page("https://example.com/device", bin.env()));
  EXPECT_EQ(test::read_file(bin.log),
            "xdg-open https://example.com/device\nopen https://example.com/device\n");
  // Plain http to another machine starts nothing.
  EXPECT_FALSE(open_sign_in_page("http://example.com/device", bin.env()));
  EXPECT_EQ(test::read_file(bin.log),
            "xdg-open https://example.com/device\nopen https://example.com/device\n");
}

TEST(SignInOpener, OpenvtNamedOpenIsNeverStarted) {
  OpenerBin bin;
  bin.add("openvt", 0);
  fs::create_symlink(bin.dir.path() / "openvt", bin.dir.path() / "open");
  EXPECT_FALSE(open_sign_in_page("https://example.com/device", bin.env()));
  EXPECT_EQ(test::read_file(bin.log), "");
  EXPECT_EQ(find_opener_program("open", bin.dir.path().string()), std::nullopt);
  EXPECT_EQ(find_opener_program("openvt", bin.dir.path().string()), std::nullopt);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::platform
