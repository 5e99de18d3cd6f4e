// The permission state: its places, the mode record, notices, grants kept
// across a restart, and the path tests it serves.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/permit/path_text.h"
#include "core/permit/paths.h"
#include "core/permit/rules.h"
#include "core/permit/checker/side_model.h"
#include "core/permit/state.h"
#include "core/permit/setup.h"
#include "core/permit_fixture.h"

namespace vx::core::permit {
namespace VX_UNITY_ID {

using testing::PermitWorld;

PermitState at(std::string root, std::optional<std::string> home, std::optional<std::string> temp,
               std::optional<std::string> config = std::nullopt) {
  return new_permit_state(PermissionMode::Auto, root, config, PermitPlaces{home, temp});
}

TEST(PermitStatePlaces, ParentAndTemporaryDirectory) {
  EXPECT_FALSE(at("/work", "/u", "/tmp").project_parent);
  EXPECT_FALSE(at("/u/p", "/u", "/tmp").project_parent);
  EXPECT_EQ(at("/u/w/p", "/u", "/tmp").project_parent, "/u/w");
  EXPECT_FALSE(at("/u/w/p", "/u", "/tmp", "/u/w/cfg").project_parent);
  EXPECT_EQ(at("/u/w/p", "/u", "/tmp/").temp_dir, "/tmp");
  EXPECT_FALSE(at("/u/w/p", "/u", "/").temp_dir);
  EXPECT_FALSE(at("/u/w/p", "/t/u", "/t").temp_dir);
  EXPECT_FALSE(at("/u/w/p", "", "/tmp").home_dir);
  auto s = at("/u/w/./p/", "/u", "/tmp", "/u/.config/vexmoor");
  EXPECT_EQ(s.project_root, "/u/w/p");
  ASSERT_EQ(s.known_dirs.size(), 4u);
  EXPECT_EQ(s.known_dirs[1].named, "/u/.config/vexmoor");
}

TEST(PermitStateMode, EffectiveModeRule) {
  EXPECT_EQ(effective_mode(1), PermissionMode::Auto);
  EXPECT_EQ(effective_mode(1 | kModeProjectAsks), PermissionMode::Ask);
  EXPECT_EQ(effective_mode(1 | kModeProjectAsks | kModeExplicit), PermissionMode::Auto);
  EXPECT_EQ(effective_mode(3), PermissionMode::Yolo);
  EXPECT_EQ(new_permit_state(static_cast<PermissionMode>(7), "/p", {}, {}).mode->byte(), 2);
}

TEST(PermitStateNotices, ShownOncePerSession) {
  auto s = at("/u/w/p", "/u", "/tmp");
  queue_permission_notice(s, "a");
  queue_permission_notice(s, "a");
  EXPECT_EQ(s.notices.size(), 1u);
}

TEST(PermitStateGrants, RestartHandOff) {
  auto s = at("/u/w/p", "/u", "/tmp");
  push_remembered(s, {"bash", "{\"command\":\"x\"}", {}, "ok", "", {}, true, DecidedBy::Judge});
  push_remembered(s, {"bash", "{\"command\":\"y\"}", {}, "no", "m", {}, false, DecidedBy::Human});
  s.kind_grants = {"npm install *"};
  auto g = list_session_grants(s);
  ASSERT_EQ(g.size(), 2u);
  EXPECT_FALSE(g[0].by_person);
  EXPECT_EQ(g[1].reason, "kind allowed for the session");
  auto t = at("/u/w/p", "/u", "/tmp");
  g.push_back({"write", "{}", "kind allowed for the session", true});
  g.push_back({"read", "{\"path\":\"src/a\"}", "fine", true});
  restore_session_grants(t, g);
  EXPECT_EQ(t.kind_grants, (std::vector<std::string>{"npm install *"}));
  ASSERT_EQ(t.remembered.size(), 2u);
  EXPECT_EQ(t.remembered[1].key, "/u/w/p/src/a");
  EXPECT_EQ(t.remembered[1].by, DecidedBy::Human);
}

TEST(PermitStateGrants, RememberedIsBounded) {
  auto s = at("/u/w/p", "/u", "/tmp");
  for (int i = 0; i < 257; ++i) {
    push_remembered(s, {"t", std::to_string(i), {}, "", "", {}, true, DecidedBy::Human});
  }
  EXPECT_EQ(s.remembered.size(), 256u);
  EXPECT_EQ(s.remembered.front().args, "1");
}

TEST(PermitStateChecker, NewAssignmentForgetsTheCheckersVerdicts) {
  auto s = at("/u/w/p", "/u", "/tmp");
  push_remembered(s, {"a", "1", {}, "", "", {}, true, DecidedBy::Judge});
  push_remembered(s, {"a", "2", {}, "", "", {}, true, DecidedBy::Human});
  s.checker_slot->put({std::string("m@acct"), 3});
  (void)load_permission_files(s);
  ASSERT_EQ(s.remembered.size(), 1u);
  EXPECT_EQ(s.remembered[0].by, DecidedBy::Human);
  EXPECT_EQ(checker_slot_of(s).choice, "m@acct");
  EXPECT_EQ(checker_slot_of(s).effort, 3);
  auto c = connect_side_model(checker_slot_of(s));
  EXPECT_EQ(c.error(), "the checker m@acct, cannot be built: there is no way to connect");
}

TEST(PathTests, PlacesOfTools) {
  auto s = new_permit_state(PermissionMode::Auto, "/u/w/p", "/u/.config/sys",
                            PermitPlaces{"/u", "/tmp"});
  EXPECT_EQ(call_path("grep", "{}", "/u/w/p"), "/u/w/p/.");
  EXPECT_EQ(call_path("read", "{\"path\":\"src/a\"}", "/u/w/p"), "/u/w/p/src/a");
  EXPECT_EQ(call_path("read", "{\"path\":\"/etc/x\"}", "/u/w/p"), "/etc/x");
  // A key given twice reads as the tools read it: the first text, integer or
  // boolean decides, and one of another kind hides a later text.
  EXPECT_EQ(call_path("read", R"({"path":"a","path":"/etc/x"})", "/u/w/p"), "/u/w/p/a");
  EXPECT_EQ(call_path("read", R"({"path":7,"path":"/etc/x"})", "/u/w/p"), "/u/w/p");
  EXPECT_EQ(call_path("read", R"({"path":null,"path":"/etc/x"})", "/u/w/p"), "/etc/x");
  EXPECT_TRUE(inside_project(s, "/u/w/p/src"));
  EXPECT_TRUE(inside_project(s, "/u/w/p"));
  EXPECT_FALSE(inside_project(s, "/u/w/pp"));
  EXPECT_TRUE(inside_find_area(s, "/u/w/other"));
  EXPECT_FALSE(inside_find_area(s, "/u/x"));
  EXPECT_TRUE(may_write_without_asking(s, "/u/w/p/src/a.rs"));
  EXPECT_FALSE(may_write_without_asking(s, "/u/w/p/.git/config"));
  EXPECT_FALSE(may_write_without_asking(s, "/u/w/p/.env"));
  EXPECT_TRUE(may_write_without_asking(s, "/tmp/x"));
  EXPECT_FALSE(may_write_without_asking(s, "/tmp/../etc/x"));
  for (const char* p : {"/u/.config/sys/auth.json", "/u/.config/sys/minisign.key",
                        "/u/.config/sys/plugins/a/API_TOKEN", "/u/.config/sys/my.KEY"}) {
    EXPECT_TRUE(is_secret_config_path(p, "/u/.config/sys")) << p;
  }
  EXPECT_FALSE(is_secret_config_path("/u/.config/sys/settings.toml", "/u/.config/sys"));
  EXPECT_FALSE(is_secret_config_path("/u/w/p/secret.txt", "/u/.config/sys"));
  EXPECT_TRUE(has_component_pair(path_components("/u/w/p/.GIT/Hooks/pre-commit"), ".git", "hooks"));
  EXPECT_FALSE(has_component_pair(path_components("/u/w/p/.git/x/hooks"), ".git", "hooks"));
  std::vector<std::string_view> pat{".git", "hooks"};
  EXPECT_EQ(match_component_patterns(pat, {".GIT", "hooks", "pre-commit"}), PatternMatch::Deeper);
  EXPECT_EQ(match_component_patterns(pat, {".git", "hooks"}), PatternMatch::Matched);
  EXPECT_EQ(match_component_patterns(pat, {".git"}), PatternMatch::Matched);
  EXPECT_EQ(match_component_patterns(pat, {"src", "hooks"}), PatternMatch::None);
  EXPECT_TRUE(component_glob("*.{x}", "a.anything"));
  EXPECT_TRUE(component_glob("[a-c]x", "Bx"));
  EXPECT_FALSE(component_glob("[!a-c]x", "bx"));
}

TEST(PathTests, LinksAndAliases) {
  PermitWorld w(false);
  namespace fs = std::filesystem;
  fs::create_symlink(w.project + "/loop2", w.project + "/loop1");
  fs::create_symlink(w.project + "/loop1", w.project + "/loop2");
  int counter = 0;
  (void)resolve_links(w.project + "/loop1/x", counter);
  EXPECT_GT(counter, kMaxLinks);
  fs::create_symlink(w.project + "/src", w.project + "/alias");
  auto s = w.state(PermissionMode::Ask);
  EXPECT_EQ(resolve_call_path(s, {"1", "read", "{\"path\":\"alias/a.rs\"}"}),
            w.project + "/src/a.rs");
  EXPECT_EQ(resolve_call_path(s, {"1", "read", "{\"path\":\"none/../src/b\"}"}),
            w.project + "/src/b");
}

}  // namespace
}  // namespace vx::core::permit
