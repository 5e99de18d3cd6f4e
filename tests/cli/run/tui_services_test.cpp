// The services the command layer lends the interface: the slots this build
// serves answer as the accounts and settings windows expect.
#include "cli/run/tui_services.h"

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace vx::cli {
namespace VX_UNITY_ID {

TEST(TuiServices, PoolsAndTheOtherSide) {
  const platform::PairListEnv bare({{"HOME", ""}, {"XDG_CONFIG_HOME", ""}});
  core::TuiServices s = make_tui_services(bare);
  ASSERT_TRUE(s.save_pools_job && s.other_side_name);
  auto saved = s.save_pools_job("[pool]\n")();
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "no configuration directory");
  EXPECT_EQ(s.other_side_name(), "");
  // Sign-in and update slots wait for their bodies; callers skip them.
  EXPECT_FALSE(s.run_login_line);
  EXPECT_FALSE(s.update_job);

  test::TempDir dir;
  const platform::PairListEnv home({{"XDG_CONFIG_HOME", dir.path().string()},
                                    {"WSL_DISTRO_NAME", "Debian"}});
  core::TuiServices w = make_tui_services(home);
  std::filesystem::create_directories(dir.path() / "vexmoor");
  auto written = w.save_pools_job("[pool]\n")();
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, "pools.toml written");
  EXPECT_EQ(test::read_file(dir.path() / "vexmoor" / "pools.toml"), "[pool]\n");
  EXPECT_EQ(w.other_side_name(), "Windows");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
