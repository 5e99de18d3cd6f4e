// A workflow check put to the person before it runs: the question is the `bash` call the
// check is, and the answer decides.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/permit/setup.h"
#include "core/workflow/check_permit.h"
#include "support/temp_home.h"

namespace vx::core::workflow {
namespace VX_UNITY_ID {

struct ScriptedAsker final : permit::PermissionAsker {
  permit::PermissionAnswer answer;
  std::vector<permit::PermissionAsk>* seen;
  permit::PermissionAnswer ask(const permit::PermissionAsk& q) override {
    seen->push_back(q);
    return answer;
  }
  bool has_human() override { return true; }
};

TEST(WorkflowCheckPermit, AskModePutsTheCommandToThePersonWhoseAnswerDecides) {
  test::TempHome home;
  test::TempDir project;
  using Kind = permit::PermissionAnswer::Kind;
  for (const Kind kind : {Kind::Refuse, Kind::AllowOnce}) {
    std::vector<permit::PermissionAsk> seen;
    auto asker = std::make_unique<ScriptedAsker>();
    asker->answer = {kind, kind == Kind::Refuse ? "not now" : ""};
    asker->seen = &seen;
    auto slot = std::make_shared<permit::AskerSlot>();
    permit::set_permission_asker(*slot, std::move(asker));
    CheckPermitSetup setup;
    setup.mode =
        permit::new_permit_state(PermissionMode::Ask, project.path().string(), std::nullopt).mode;
    setup.project_root = project.path().string();
    setup.asker = slot;
    const auto refusal = check_command_refusal(setup, "make test");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].tool, "bash");
    EXPECT_EQ(seen[0].args, "{\"command\":\"make test\"}");
    if (kind == Kind::Refuse) {
      ASSERT_TRUE(refusal);
      EXPECT_TRUE(refusal->starts_with("the check `make test` was refused: ")) << *refusal;
    } else {
      EXPECT_FALSE(refusal) << *refusal;
    }
  }
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core::workflow
