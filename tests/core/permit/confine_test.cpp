// The kernel's wall under read-only shell lines: where it lets them write,
// and that a line whose wall cannot be built is decided like any other.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/permit/confine.h"
#include "core/permit/decide.h"
#include "core/permit_fixture.h"
#include "platform/landlock.h"
#include "support/skip_policy.h"

namespace vx::core::permit {
namespace VX_UNITY_ID {

using testing::PermitWorld;

TEST(ReadOnlyConfinement, WritablePlacesFollowTheMode) {
  if (platform::landlock_abi() < 1) VX_SKIP_FOR_MACHINE() << "this kernel has no Landlock";
  PermitWorld w;
  const std::vector<std::string> devices = {"/dev/null", "/dev/tty"};
  EXPECT_EQ(read_only_confinement(w.state(PermissionMode::Ask))->writable, devices);
  std::vector<std::string> with_temp = devices;
  with_temp.push_back(w.temp);
  EXPECT_EQ(read_only_confinement(w.state(PermissionMode::Auto))->writable, with_temp);
  EXPECT_FALSE(read_only_confinement(w.state(PermissionMode::Yolo)));

  platform::pretend_landlock_abi_for_tests(0);
  EXPECT_FALSE(read_only_confinement(w.state(PermissionMode::Ask)));
  EXPECT_TRUE(read_only_confinement_ready(w.state(PermissionMode::Ask)));
  platform::pretend_landlock_abi_for_tests(std::nullopt);
}

TEST(ReadOnlyConfinement, WithoutAWallTheLineIsNotSafeByConstruction) {
  if (platform::landlock_abi() < 1) VX_SKIP_FOR_MACHINE() << "this kernel has no Landlock";
  PermitWorld w;
  const ToolCallView call{"t1", "bash", R"({"command":"ls src"})"};
  auto automatic = w.state(PermissionMode::Auto);
  const PermitVerdict plain = decide_tool_call(automatic, call);
  const auto* d = std::get_if<VerdictDecided>(&plain);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->decision.by, DecidedBy::Builtin);

  // A temporary directory that cannot be opened (a loop of links) leaves the
  // wall unbuildable: the checker judges the line, as any other in auto mode.
  std::filesystem::remove_all(w.temp);
  std::filesystem::create_symlink(w.temp, w.temp);
  auto looped = w.state(PermissionMode::Auto);
  looped.temp_dir = w.temp;
  EXPECT_FALSE(read_only_confinement_ready(looped));
  EXPECT_TRUE(std::holds_alternative<VerdictCheck>(decide_tool_call(looped, call)));
  // In yolo nothing is confined, so nothing needs building.
  auto yolo = w.state(PermissionMode::Yolo);
  yolo.temp_dir = w.temp;
  const PermitVerdict bare = decide_tool_call(yolo, call);
  const auto* y = std::get_if<VerdictDecided>(&bare);
  ASSERT_TRUE(y);
  EXPECT_EQ(y->decision.by, DecidedBy::Builtin);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core::permit
