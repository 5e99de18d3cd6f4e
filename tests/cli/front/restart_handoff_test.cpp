// A restart hand-off given to the new interactive session: used only by the
// session it names, never lifting the permission mode above the run's own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "cli/restart/handoff.h"
#include "core/permit/state.h"
#include "core/permit/setup.h"
#include "support/temp_home.h"

namespace vx::cli {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;

struct Fixture {
  test::TempDir tmp;
  std::string path;
  core::AgentSession session;

  explicit Fixture(core::PermissionMode mode) {
    const fs::path dir = tmp.path() / "run";
    fs::create_directory(dir);
    ::chmod(dir.c_str(), 0700);
    path = (dir / "handoff.json").string();
    session.choice.model = "claude-sonnet-4-5";
    session.choice.effort = ai::EffortLevel::Low;
    session.services.permit = std::make_shared<core::permit::PermitState>(
        core::permit::new_permit_state(mode, tmp.path().string(), std::nullopt));
  }
  void write(const std::string& text, mode_t mode = 0600) {
    {
      std::ofstream f(path, std::ios::trunc);
      f << text;
    }
    ::chmod(path.c_str(), mode);
  }
  core::PermissionMode mode() const { return session.services.permit->mode->effective(); }
};

constexpr std::string_view kRecord = R"({"v":2,"sid":"s1","mode":"yolo","effort":"high",)"
                                     R"("kept":[{"tool":"bash","args":"make","by":"human"}]})";

TEST(RestartHandoffTaken, OnlyTheResumedSessionTakesItAndTheModeIsCapped) {
  struct Case {
    core::PermissionMode start;
    std::optional<std::string> resume;
    bool used;
    core::PermissionMode after;
  };
  const Case cases[] = {
      {core::PermissionMode::Ask, "s1", true, core::PermissionMode::Ask},
      {core::PermissionMode::Auto, "s1", true, core::PermissionMode::Auto},
      {core::PermissionMode::Yolo, "s1", true, core::PermissionMode::Yolo},
      {core::PermissionMode::Ask, "other", false, core::PermissionMode::Ask},
      {core::PermissionMode::Ask, std::nullopt, false, core::PermissionMode::Ask},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.resume.value_or("(none)"));
    Fixture f(c.start);
    f.write(std::string(kRecord));
    auto taken = take_restart_handoff(f.session, c.resume, f.path);
    EXPECT_EQ(taken.has_value(), c.used);
    EXPECT_EQ(f.mode(), c.after);
    EXPECT_FALSE(fs::exists(f.path)) << "read once";
    const auto grants = core::permit::list_session_grants(*f.session.services.permit);
    if (c.used) {
      ASSERT_EQ(grants.size(), 1u);
      EXPECT_EQ(grants[0].tool, "bash");
      EXPECT_TRUE(grants[0].by_person);
      EXPECT_EQ(taken->effort, f.session.choice.effort);
      EXPECT_NE(f.session.choice.effort, ai::EffortLevel::Low);
    } else {
      EXPECT_TRUE(grants.empty());
      EXPECT_EQ(f.session.choice.effort, ai::EffortLevel::Low);
    }
  }
}

TEST(RestartHandoffTaken, AFileOthersCouldWriteIsNotTaken) {
  Fixture f(core::PermissionMode::Yolo);
  f.write(std::string(kRecord), 0644);
  EXPECT_FALSE(take_restart_handoff(f.session, "s1", f.path));
  EXPECT_TRUE(core::permit::list_session_grants(*f.session.services.permit).empty());
  EXPECT_TRUE(fs::exists(f.path)) << "left alone";
}

}  // namespace
}  // namespace vx::cli
