// Switching a session's model: Antigravity effort suffixes, remembered
// efforts, and the wording of a failed rebuild.
#include "core/accounts/model_switch.h"

#include <gtest/gtest.h>

#include <vector>

namespace vx::core {
namespace VX_UNITY_ID {

using L = ai::EffortLevel;

class FakeSession : public ModelSwitchSession {
 public:
  std::string account_name() const override { return account; }
  std::string model_name() const override { return model; }
  uint64_t traits_flags() const override { return flags; }
  uint64_t resolved_traits_flags() const override { return resolved; }
  void set_effort(L level) override {
    effort = level;
    ++effort_writes;
  }
  std::expected<SwitchReport, std::string> rebuild_backend(const ModelChoice& c) override {
    rebuilt_for = c;
    if (fail) return std::unexpected(std::string("no such account"));
    model = c.model.value_or(model);
    if (c.account) account = c.account->text();
    return SwitchReport{model, account, L::High};
  }

  std::string account = "anthropic";
  std::string model = "claude-opus-4-8";
  uint64_t flags = 0;
  uint64_t resolved = 0;
  L effort = L::High;
  int effort_writes = 0;
  bool fail = false;
  std::optional<ModelChoice> rebuilt_for;
};

ModelChoice choice(std::string_view text) {
  return *parse_model_choice(text);
}

TEST(ModelSwitch, AntigravitySuffixIsTheAskedEffort) {
  FakeSession s;
  s.flags = 0x80 | 0x02 | 0x10;  // {low, xhigh}
  auto r = switch_session_model(s, choice("gemini-3-pro-high@antigravity"), {});
  ASSERT_TRUE(r);
  EXPECT_EQ(s.rebuilt_for->model, "gemini-3-pro");
  EXPECT_EQ(r->model, "gemini-3-pro");
  EXPECT_EQ(r->effort, L::XHigh);
  EXPECT_EQ(s.effort, L::XHigh);

  s.flags = 0x80 | 0x02 | 0x04;  // {low, medium}
  r = switch_session_model(s, choice("gemini-3-pro-high@antigravity"), {});
  EXPECT_EQ(r->effort, L::Medium);
}

TEST(ModelSwitch, RememberedEffortByBaseName) {
  FakeSession s;
  s.flags = 0x80 | 0x0F;
  std::vector<std::pair<std::string, L>> remembered = {{"other", L::Max},
                                                       {"gemini-3-pro-low", L::Low}};
  auto r = switch_session_model(s, choice("gemini-3-pro@antigravity"), remembered);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->effort, L::Low);
  EXPECT_EQ(s.effort_writes, 1);

  FakeSession t;
  r = switch_session_model(t, choice("claude-opus-4-8@anthropic"), {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->effort, L::High);
  EXPECT_EQ(t.effort_writes, 0);
}

TEST(ModelSwitch, WhichAccountsAreAntigravity) {
  FakeSession s;
  s.account = "antigravity/work";
  ModelChoice only_model;
  only_model.model = "gemini-3-pro-max";
  ASSERT_TRUE(switch_session_model(s, only_model, {}));
  EXPECT_EQ(s.rebuilt_for->model, "gemini-3-pro");

  FakeSession eu;
  ASSERT_TRUE(switch_session_model(eu, choice("gemini-3-pro-max@antigravity-eu"), {}));
  EXPECT_EQ(eu.rebuilt_for->model, "gemini-3-pro-max");
}

TEST(ModelSwitch, FailedRebuildIsWorded) {
  FakeSession s;
  s.fail = true;
  auto r = switch_session_model(s, choice("m@p/a"), {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the model was not changed to m@p/a: no such account");
  r = switch_session_model(s, choice("@p"), {});
  EXPECT_EQ(r.error(), "the model was not changed to @p: no such account");
  EXPECT_EQ(s.effort_writes, 0);
}

}  // namespace
}  // namespace vx::core
