// Rule files: syntax, scopes, notices, loading and the shell rule match.
#include <gtest/gtest.h>

#include "core/permit/matching.h"
#include "core/permit/rule_write.h"
#include "core/permit/rules.h"
#include "core/permit_fixture.h"

namespace vx::core::permit {
namespace VX_UNITY_ID {

using testing::PermitWorld;

std::vector<std::string> texts(const std::vector<PermissionRule>& rules) {
  std::vector<std::string> out;
  for (const auto& r : rules) out.push_back(r.text);
  return out;
}

TEST(RuleSyntax, ParsesAndRefuses) {
  auto r = parse_permission_rule("  bash  ", RuleScope::Personal);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->pattern, "*");
  r = parse_permission_rule("bash(git   push *)", RuleScope::Personal);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->pattern, "git push *");
  for (const char* bad : {"bash()", "bash(ls) x", "my tool(x)", "(x)"}) {
    EXPECT_FALSE(parse_permission_rule(bad, RuleScope::Personal)) << bad;
  }
}

TEST(RuleFile, ScopesAndNotices) {
  const std::string personal = R"T(# mine
deny = ["bash(rm -rf *)"]
allow = [
  "bash(cargo *)", # build
  ,,
  'write(crates/**)',
]
unchecked = ["history"]
[project."/srv/app/"]
allow = ["read(docs/**)"]
unchecked = ["boundary", "scope", "nope"]
[project."/srv/other"]
allow = ["bash(*)"]
[other]
deny = ["bash(x)"]
)T";
  PermitRules rules;
  parse_rule_file(personal, RuleScope::Personal, "P", "/srv/app", rules);
  EXPECT_EQ(texts(rules.deny), (std::vector<std::string>{"bash(rm -rf *)"}));
  EXPECT_EQ(texts(rules.allow),
            (std::vector<std::string>{"bash(cargo *)", "write(crates/**)", "read(docs/**)"}));
  EXPECT_EQ(rules.unchecked_mask, 1u << 7);
  EXPECT_EQ(rules.notices,
            (std::vector<std::string>{
                "P: a top-level unchecked does not hold — the checker's domains are switched off "
                "per project, in [project.\"/srv/app\"] (F3, Permissions)",
                "P: unchecked `boundary` skipped — this domain is always checked",
                "P: unchecked `nope` is not a domain of the checker"}));

  const std::string project = R"T(ask = ["mcp(github:*)"]
mode = "ask"
allow = ["task(explore)", "bash(make *)", "read(/etc/*)", "bash(gh pr *)", "bash(cargo *)"]
[anything]
deny = ["bash(ls)"]
)T";
  parse_rule_file(project, RuleScope::Project, ".vexmoor/permissions.toml", "/srv/app", rules);
  EXPECT_TRUE(rules.project_asks);
  EXPECT_EQ(texts(rules.ask), (std::vector<std::string>{"mcp(github:*)"}));
  EXPECT_EQ(texts(rules.deny), (std::vector<std::string>{"bash(rm -rf *)"}));
  EXPECT_EQ(rules.notices.size(), 7u);
  EXPECT_EQ(rules.notices[3],
            ".vexmoor/permissions.toml: rule `bash(make *)` skipped — a project cannot allow "
            "running foreign code; «allow and remember» keeps it in your own permissions.toml, for "
            "this project only");
  EXPECT_NE(rules.notices[4].find("a path outside itself"), std::string::npos);
  EXPECT_NE(rules.notices[5].find("a `gh` call that changes"), std::string::npos);
  EXPECT_EQ(rules.notices[6],
            ".vexmoor/permissions.toml: allow rules ignored (a project file only narrows): "
            "`task(explore)`");
}

// What the person wrote wrongly is told to them, never dropped in silence.
TEST(RuleFile, MistakesAreReported) {
  PermitRules rules;
  parse_rule_file(
      "deny = \"bash(rm *)\"\nallow = \"bash(ls *)\"\ndeni = [\"x\"]\n"
      "ask = [\"bahs(x)\"]\nallow = [1]\n",
      RuleScope::Personal, "~/cfg/permissions.toml", "/p", rules);
  EXPECT_EQ(texts(rules.deny), (std::vector<std::string>{"bash(rm *)"}));
  EXPECT_TRUE(rules.allow.empty());
  EXPECT_EQ(rules.notices,
            (std::vector<std::string>{
                "~/cfg/permissions.toml: line 1: `deny` takes a list in brackets, as deny = "
                "[\"...\"]; the rule was read as a list of one",
                "~/cfg/permissions.toml: line 2: `allow` takes a list in brackets, as allow = "
                "[\"...\"]; the line was not used",
                "~/cfg/permissions.toml: line 3: `deni` is not a key of this file (deny, ask, "
                "allow, unchecked, mode); the line was not used",
                "~/cfg/permissions.toml: rule `bahs(x)` names the tool `bahs`, which does not "
                "exist; it matches no call",
                "~/cfg/permissions.toml: line 5 was not parsed"}));
  EXPECT_EQ(rules.first_unparsed, "~/cfg/permissions.toml: line 5 was not parsed");
}

TEST(LoadPermissionFiles, ReloadKeepsRulesOnABrokenLine) {
  PermitWorld w(false);
  vx::test::write_file(w.config + "/permissions.toml", "deny = [\"bash(rm *)\"]\n");
  auto s = w.state(PermissionMode::Auto);
  EXPECT_EQ(load_permission_files(s), PermissionMode::Auto);
  ASSERT_TRUE(s.rules);
  vx::test::write_file(w.config + "/permissions.toml", "deny = [\"bash(ls *)\"]\nask = 3\n");
  s.reload_requested = true;
  (void)load_permission_files(s);
  EXPECT_EQ(texts(s.rules->deny), (std::vector<std::string>{"bash(rm *)"}));
  EXPECT_EQ(s.notices.back(),
            "~/.config/vexmoor/permissions.toml: line 2 was not parsed — keeping the rules read "
            "before");
  // The project asks for ask mode until the person picks a mode.
  vx::test::write_file(w.project + "/.vexmoor/permissions.toml", "mode = \"ask\"\n");
  s.reload_requested = true;
  vx::test::write_file(w.config + "/permissions.toml", "");
  EXPECT_EQ(load_permission_files(s), PermissionMode::Ask);
  s.mode->choose(PermissionMode::Auto);
  EXPECT_EQ(load_permission_files(s), PermissionMode::Auto);
  s.reload_requested = true;
  EXPECT_EQ(load_permission_files(s), PermissionMode::Auto);
  EXPECT_NE(s.mode->rules_listing()->find("deny:\n  (none)\n"), std::string::npos);
}

TEST(CommandPatternMatch, Wildcards) {
  EXPECT_TRUE(command_pattern_match("git log *", "git log"));
  EXPECT_TRUE(command_pattern_match("git log *", "git log --oneline -5"));
  EXPECT_FALSE(command_pattern_match("git log *", "git logx"));
  EXPECT_FALSE(command_pattern_match("npm test", "npm test -- --watch"));
  EXPECT_TRUE(match_permission_rule("cargo *", "nohup cargo build", "", "/p"));
  EXPECT_TRUE(match_permission_rule("cargo *", "timeout 60 cargo test", "", "/p"));
  EXPECT_FALSE(match_permission_rule("cargo *", "FOO=1 cargo build", "", "/p"));
}

TEST(RuleClasses, ForeignBroadAndGhWrites) {
  auto rule = [](const char* t) { return *parse_permission_rule(t, RuleScope::Personal); };
  EXPECT_TRUE(rule_runs_foreign_code(rule("bash(python3 *)")));
  EXPECT_TRUE(rule_is_broad(rule("bash(python3 *)")));
  EXPECT_TRUE(rule_runs_foreign_code(rule("bash(python3 tools/gen.py)")));
  EXPECT_FALSE(rule_is_broad(rule("bash(python3 tools/gen.py)")));
  EXPECT_TRUE(rule_runs_foreign_code(rule("bash(ssh host.example *)")));
  EXPECT_FALSE(rule_is_broad(rule("bash(ssh host.example *)")));
  EXPECT_TRUE(rule_runs_foreign_code(rule("bash(pyth*)")));
  EXPECT_TRUE(rule_is_gh_write("gh pr *"));
  EXPECT_FALSE(rule_is_gh_write("gh pr view *"));
  EXPECT_TRUE(rule_is_gh_write("gh auth status -t"));
}

TEST(SshRules, PlainCommandsOnOneHost) {
  const char* p = "ssh -l deploy host.example *";
  EXPECT_TRUE(match_permission_rule(p, "ssh -l deploy host.example uptime",
                                    "ssh -l deploy host.example uptime", "/p"));
  EXPECT_TRUE(match_permission_rule(p, "ssh -o BatchMode=yes -l deploy host.example 'ls /var/log'",
                                    "ssh -o BatchMode=yes -l deploy host.example 'ls /var/log'",
                                    "/p"));
  std::string piped = "timeout 30 ssh -l deploy host.example df -h | sort";
  EXPECT_TRUE(match_permission_rule(p, "timeout 30 ssh -l deploy host.example df -h", piped, "/p"));
  for (const char* bad :
       {"ssh -l deploy host.example cat /etc/*", "ssh -p 2222 -l deploy host.example uptime",
        "ssh -l deploy host.example uptime > out", "ssh -l deploy host.example -x",
        "ssh -l deploy host.example echo $HOME"}) {
    EXPECT_FALSE(match_permission_rule(p, bad, bad, "/p")) << bad;
  }
  EXPECT_FALSE(match_permission_rule(p, "ssh -l deploy host.example cat",
                                     "echo x | ssh -l deploy host.example cat", "/p"));
  const char* an = "ssh -o StrictHostKeyChecking=accept-new host.example *";
  EXPECT_TRUE(match_permission_rule(an, "ssh -o StrictHostKeyChecking=yes host.example ls",
                                    "ssh -o StrictHostKeyChecking=yes host.example ls", "/p"));
  EXPECT_FALSE(match_permission_rule(an, "ssh -o StrictHostKeyChecking=no host.example ls",
                                     "ssh -o StrictHostKeyChecking=no host.example ls", "/p"));
}

TEST(RuleLookup, PathsHostsAndAgents) {
  PermitWorld w(false);
  auto s = w.state(PermissionMode::Ask);
  auto path = [&](std::string p) { return CallSubject{SubjectPath{p}}; };
  EXPECT_TRUE(match_rule_pattern(s, "crates/**", "", path(w.project + "/crates/a/b.rs")));
  EXPECT_TRUE(match_rule_pattern(s, "./crates/**", "", path(w.project + "/crates/a/b.rs")));
  EXPECT_FALSE(match_rule_pattern(s, "crates/**", "", path("/elsewhere/crates/a")));
  EXPECT_TRUE(match_rule_pattern(s, "~/notes/*", "", path(w.home + "/notes/a")));
  EXPECT_TRUE(match_rule_pattern(s, "/etc/*", "", path("/etc/hosts")));
  EXPECT_FALSE(match_rule_pattern(s, "src/*", "", path(w.project + "/src/a/b")));
  EXPECT_TRUE(
      match_rule_pattern(s, "*.Example.org", "", CallSubject{SubjectWeb{"docs.example.org", ""}}));
  EXPECT_TRUE(match_rule_pattern(s, "explore", "", CallSubject{SubjectAgent{"explore"}}));
  EXPECT_FALSE(match_rule_pattern(s, "explore", "", CallSubject{SubjectAgent{"Explore"}}));
}

TEST(RuleWrite, RemembersInTheProjectSection) {
  PermitWorld w(false);
  ASSERT_TRUE(remember_allow_rule(w.config, "/srv/app", "bash(cargo *)"));
  EXPECT_EQ(vx::test::read_file(w.config + "/permissions.toml"),
            "# vexmoor: your own permissions\n[project.\"/srv/app\"]\nallow = "
            "[\"bash(cargo *)\"]\n");
  ASSERT_TRUE(remember_allow_rule(w.config, "/srv/app", "write(crates/**)"));
  ASSERT_TRUE(write_unchecked_domains(w.config, "/srv/app", (1u << 4) | (1u << 7)));
  EXPECT_EQ(vx::test::read_file(w.config + "/permissions.toml"),
            "# vexmoor: your own permissions\n[project.\"/srv/app\"]\nunchecked = "
            "[\"history\", \"scope\"]\nallow = [\"bash(cargo *)\", \"write(crates/**)\"]\n");
  EXPECT_EQ(read_unchecked_domains(w.config, "/srv/app"), (1u << 4) | (1u << 7));
  // Already allowed: nothing is written.
  ASSERT_TRUE(remember_allow_rule(w.config, "/srv/app", "bash(cargo   *)"));
  ASSERT_TRUE(write_unchecked_domains(w.config, "/srv/app", 0));
  EXPECT_EQ(vx::test::read_file(w.config + "/permissions.toml"),
            "# vexmoor: your own permissions\n[project.\"/srv/app\"]\nallow = "
            "[\"bash(cargo *)\", \"write(crates/**)\"]\n");
}

TEST(RuleWrite, KeepsLayoutAndReplacesWholeValues) {
  PermitWorld w(false);
  std::string file = w.config + "/permissions.toml";
  vx::test::write_file(file,
                       "# comments stay\n\n[project.\"/p\"]\nunchecked = [\n  \"history\",\n  "
                       "\"trust\",\n]\nallow = [\n  \"read(a/**)\",\n]\n");
  ASSERT_TRUE(remember_allow_rule(w.config, "/p", "read(b/**)"));
  ASSERT_TRUE(write_unchecked_domains(w.config, "/p", 1u << 5));
  EXPECT_EQ(vx::test::read_file(file),
            "# comments stay\n\n[project.\"/p\"]\nunchecked = [\"security\"]\nallow = [\n  "
            "\"read(a/**)\",\n  \"read(b/**)\",\n]\n");
  vx::test::write_file(file, "[project.\"/q\"]");
  ASSERT_TRUE(remember_allow_rule(w.config, "/q", "read(x/**)"));
  EXPECT_EQ(vx::test::read_file(file), "[project.\"/q\"]\nallow = [\"read(x/**)\"]\n");
  vx::test::write_file(file, "[project.\"/r\"]\nallow = []\n");
  ASSERT_TRUE(remember_allow_rule(w.config, "/r", "read(x/**)"));
  EXPECT_EQ(vx::test::read_file(file), "[project.\"/r\"]\nallow = [\"read(x/**)\"]\n");
  EXPECT_EQ(toml_quote("a\"b\\c\td"), "\"a\\\"b\\\\c\\td\"");
  // A file begun by an earlier version keeps the header it was written with, and is read
  // as before.
  const std::string earlier = "# vexmoor: your own permissions (PLAN.md \u00a75.20)\n";
  vx::test::write_file(file, earlier + "[project.\"/s\"]\nunchecked = [\"scope\"]\n");
  EXPECT_EQ(read_unchecked_domains(w.config, "/s"), 1u << 7);
  ASSERT_TRUE(remember_allow_rule(w.config, "/s", "read(x/**)"));
  EXPECT_EQ(vx::test::read_file(file),
            earlier + "[project.\"/s\"]\nallow = [\"read(x/**)\"]\nunchecked = [\"scope\"]\n");
}

}  // namespace
}  // namespace vx::core::permit
