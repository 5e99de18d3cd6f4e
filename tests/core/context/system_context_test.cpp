// The rules files, skills and environment block of a session's system text,
// and what a provider on 127.0.0.1 receives of them.
#include "core/context/system_context.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ai/dialects/json_walk.h"
#include "ai/transport/session.h"
#include "core/turn/request/model_retry.h"
#include "core/toolset/table.h"
#include "core/turn/request/model_retry.h"
#include "json/json.h"
#include "platform/check.h"
#include "platform/clock.h"
#include "support/http_server.h"
#include "support/http_session.h"
#include "support/temp_home.h"

namespace vx::core {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;
using test::write_file;

std::string skill(std::string_view front) {
  return "---\n" + std::string(front) + "\n---\nbody\n";
}

// A repository with rules at its root (both names) and only CLAUDE.md in the
// working directory below it, and a configuration directory with the person's
// rules and one skill.
struct Project {
  test::TempDir tmp;
  std::string repo = (tmp.path() / "repo").string();
  std::string wd = repo + "/sub";
  std::string config = (tmp.path() / "config").string();
  Project() {
    fs::create_directories(repo + "/.git");
    write_file(repo + "/AGENTS.md", "root rules");
    write_file(repo + "/CLAUDE.md", "never read");
    write_file(wd + "/CLAUDE.md", "sub rules");
    write_file(config + "/AGENTS.md", "my rules");
    write_file(config + "/skills/deploy/SKILL.md",
               skill("name: deploy\ndescription: person's deploy"));
    write_file(config + "/skills/lint/SKILL.md", skill("description: Lint\tall"));
    write_file(wd + "/.vexmoor/skills/ship/SKILL.md",
               skill("name: deploy\ndescription: project deploy"));
  }
};

TEST(SystemContext, RulesComeRootFirstAndPersonSeparately) {
  Project p;
  RulesTexts r = collect_rules_files(p.config, p.wd);
  EXPECT_EQ(r.repo_root, p.repo);
  EXPECT_EQ(r.person, "# " + p.config + "/AGENTS.md\n\nmy rules");
  EXPECT_EQ(r.project,
            "# " + p.repo + "/AGENTS.md\n\nroot rules\n\n# " + p.wd + "/CLAUDE.md\n\nsub rules");

  // The person's file that is also a project file is read once, as the project's.
  RulesTexts same = collect_rules_files(p.wd, p.wd);
  EXPECT_EQ(same.person, "");
  EXPECT_NE(same.project.find("sub rules"), std::string::npos);

  // Outside a repository only the working directory itself is looked at.
  test::TempDir lone;
  write_file(lone.path() / "AGENTS.md", "lone");
  RulesTexts l = collect_rules_files(std::nullopt, lone.path().string());
  EXPECT_FALSE(l.repo_root);
  EXPECT_EQ(l.project, "# " + lone.path().string() + "/AGENTS.md\n\nlone");
}

TEST(SystemContext, LongOrBadRulesFiles) {
  test::TempDir d;
  // "é" straddles the 32 KiB mark: the cut moves back before it.
  std::string big = std::string(32767, 'a') + "\xC3\xA9" + std::string(7000, 'b');
  write_file(d.path() / "big.md", big);
  write_file(d.path() / "bad.md", "\xFF\xFE");
  std::string text =
      read_rules_texts({(d.path() / "bad.md").string(), (d.path() / "missing.md").string(),
                        (d.path() / "big.md").string()});
  std::string head = "# " + (d.path() / "big.md").string() + "\n\n";
  EXPECT_EQ(text, head + std::string(32767, 'a') + "\n\n… file cut at the context limit …");

  // A pipe is skipped without waiting for a writer, and a sparse file of 20 GiB without
  // being read.
  ASSERT_EQ(::mkfifo((d.path() / "pipe.md").c_str(), 0600), 0);
  write_file(d.path() / "sparse.md", "");
  std::filesystem::resize_file(d.path() / "sparse.md", std::uintmax_t{20} << 30);
  EXPECT_EQ(read_rules_texts({(d.path() / "pipe.md").string(), (d.path() / "sparse.md").string()}),
            "");
}

TEST(SystemContext, EnvironmentBlockListsTopLevelNames) {
  test::TempDir d;
  for (int i = 0; i < 50; ++i) write_file(d.path() / fmt::format("f{:02}", i), "");
  fs::create_directories(d.path() / "a_dir");
  fs::create_directories(d.path() / ".git");
  write_file(d.path() / "bad\x01name", "");
  std::string listing = directory_listing(d.path().string());
  EXPECT_TRUE(listing.starts_with("a_dir/, f00, f01")) << listing;
  EXPECT_TRUE(listing.ends_with("f48, … 1 more")) << listing;
  EXPECT_EQ(listing.find(".git"), std::string::npos);

  test::TempDir empty;
  EXPECT_EQ(directory_listing(empty.path().string()), "empty");
  EXPECT_EQ(directory_listing((empty.path() / "gone").string()), "unreadable");

  // 2024-02-29 12:00 UTC; a clock before 1970 gives the epoch's date.
  int64_t leap = int64_t{1709208000} * 1'000'000'000;
  std::string wd = empty.path().string();
  EXPECT_EQ(environment_block(wd, std::nullopt, leap),
            "<env>\nWorking directory: " + wd +
                "\nIn it at the start (one level): empty\nGit repository: no\nPlatform: "
                "linux\nToday's date: 2024-02-29\n</env>");
  EXPECT_NE(environment_block(wd, "/r", -5)
                .find("yes, its root is /r\nPlatform: linux\n"
                      "Today's date: 1970-01-01"),
            std::string::npos);
}

TEST(SystemContext, FrontMatterAndSkillNames) {
  struct Case {
    std::string text;
    bool found;
    std::string front;
    std::optional<std::string> body;
  };
  const Case cases[] = {
      {"---\nname: a\n---\nrest", true, "name: a", "rest"},
      {"\xEF\xBB\xBF---\r\nname: a\n---  \nrest", true, "name: a", "rest"},
      {"---\nname: a\n", true, "name: a\n", std::nullopt},
      {"--- \nname: a\n---\n", false, "", std::nullopt},
      {"# title\n---\n", false, "", std::nullopt},
  };
  for (const Case& c : cases) {
    auto fm = split_front_matter(c.text);
    ASSERT_EQ(fm.has_value(), c.found) << c.text;
    if (!fm) continue;
    EXPECT_EQ(fm->front, c.front) << c.text;
    EXPECT_EQ(fm->body.has_value(), c.body.has_value()) << c.text;
    if (c.body && fm->body) {
      EXPECT_EQ(*fm->body, *c.body);
    }
  }

  test::TempDir d;
  struct Skill {
    std::string file;
    std::string name;
    std::string description;
  };
  const Skill skills[] = {
      {"no front matter", "dir", ""},
      {"---\nname:\ndescription: d\n---\n", "dir", "d"},
      {"---\nname: a\nname: \"b\"\n---\n", "\"b\"", ""},
      // A short file without a closing line has no front matter.
      {"---\nname: a\n", "dir", ""},
      // A long one does: its head is all that is read.
      {"---\nname: long\n" + std::string(3000, 'x'), "long", ""},
  };
  for (const Skill& s : skills) {
    write_file(d.path() / "dir/SKILL.md", s.file);
    SkillEntry e = read_skill_file((d.path() / "dir/SKILL.md").string(), "dir");
    EXPECT_EQ(e.name, s.name) << s.file.substr(0, 30);
    EXPECT_EQ(e.description, s.description) << s.file.substr(0, 30);
  }
  EXPECT_EQ(read_skill_file((d.path() / "none/SKILL.md").string(), "none").name, "none");

  EXPECT_EQ(replace_control_chars("a\tb\xC2\x85"
                                  "c\xC2\xA9"),
            "a b c\xC2\xA9");
}

TEST(SystemContext, RefreshReadsOnlyWhatChanged) {
  test::TempDir d;
  std::string root = (d.path() / "skills").string();
  write_file(root + "/a/SKILL.md", skill("name: a\ndescription: one"));
  SkillState st;
  st.roots.push_back({root, scan_skill_root(root), file_mtime(root), true});
  rebuild_skill_index(st);
  EXPECT_FALSE(refresh_skills(st));

  // A rewritten file (another time stamp) is read again.
  write_file(root + "/a/SKILL.md", skill("name: a\ndescription: two"));
  st.roots[0].entries[0].mtime.sec -= 10;
  st.roots[0].mtime = file_mtime(root);
  EXPECT_TRUE(refresh_skills(st));
  ASSERT_EQ(st.rows.size(), 1u);
  EXPECT_EQ(st.rows[0].description, "two");

  // A new skill directory changes the root's time: the root is scanned again.
  write_file(root + "/b/SKILL.md", skill("name: b"));
  st.roots[0].mtime.sec -= 10;
  EXPECT_TRUE(refresh_skills(st));
  EXPECT_EQ(st.rows.size(), 2u);

  // A SKILL.md swapped for a pipe reads as empty: the refresh does not wait for a writer.
  std::filesystem::remove(root + "/b/SKILL.md");
  ASSERT_EQ(::mkfifo((root + "/b/SKILL.md").c_str(), 0600), 0);
  st.roots[0].entries[1].mtime.sec -= 10;
  EXPECT_TRUE(refresh_skills(st));
  ASSERT_EQ(st.rows.size(), 2u);
  EXPECT_EQ(st.rows[1].name, "b");
  EXPECT_EQ(st.rows[1].description, "");
}

std::string sse(std::string_view data) {
  return "data: " + std::string(data) + "\n\n";
}

std::string short_answer() {
  return sse(R"({"type":"message_start","message":{"model":"m","usage":{"input_tokens":1}}})") +
         sse(R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})") +
         sse(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"ok"}})") +
         sse(R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":1}})") +
         sse(R"({"type":"message_stop"})");
}

// The text of the body's "system" member: a string, or the "text" of each block.
std::string system_text_of(std::string_view body) {
  std::string out;
  json::JsonCursor c(body);
  auto read_text = [&]() -> json::JsonResult<void> {
    out += VX_TRY(json::read_json_string_token(c));
    return {};
  };
  auto r = ai::walk_object(c, [&](json::JsonStr key) -> json::JsonResult<void> {
    if (!ai::key_is(key, "system")) return json::json_skip_value(c);
    json::JsonCursor peek = c;
    if (json::json_read_string(peek)) return read_text();
    return ai::walk_array(c, [&]() -> json::JsonResult<void> {
      return ai::walk_object(c, [&](json::JsonStr k) -> json::JsonResult<void> {
        return ai::key_is(k, "text") ? read_text() : json::json_skip_value(c);
      });
    });
  });
  EXPECT_TRUE(r.has_value());
  return out;
}

TEST(SystemContext, ProviderReceivesRulesSkillsEnvironmentAndToolTable) {
  Project p;
  test::ScriptedHttpServer server;
  server.push(test::event_stream_answer(short_answer()));
  server.push(test::event_stream_answer(short_answer()));
  auto http = vx::test::open_test_session(server.url("/v1/messages"), ai::Wire::Anthropic, "key");
  ASSERT_TRUE(http.has_value());
  ai::BackendRecord backend(ai::HttpApiBackend{std::move(*http)});

  AgentSession s;
  s.choice.model = "claude-sonnet-4-5";
  s.choice.account = "anthropic";
  platform::FakeClock clock;
  clock.set_wall_ns_for_tests(int64_t{1709208000} * 1'000'000'000);  // 2024-02-29
  s.services.clock_for_tests = &clock;
  std::vector<ToolSpec> specs;
  add_base_tools(specs);
  for (const ToolSpec& t : specs)
    s.tooling.builtin_tools.push_back({t.name, t.description, t.input_schema});
  s.conversation.system = "BASE.\n\n# Tools\n- notes";
  arm_system_context(s, p.wd, p.config, 5);
  s.conversation.history.push_back({ai::Role::User, {ai::ContentItem::make_text("hi")}});
  TurnEventSink sink = [](const TurnEvent&) {};
  ASSERT_TRUE(classify_and_retry_request(s, backend, ai::Wire::Anthropic, sink).has_value());

  std::string person = "\n\n# " + p.config + "/AGENTS.md\n\nmy rules";
  std::string project =
      "\n\n# " + p.repo + "/AGENTS.md\n\nroot rules\n\n# " + p.wd + "/CLAUDE.md\n\nsub rules";
  std::string skills =
      "\n\n# Skills\n\nRead a skill's file if it suits the task. A path inside the file is "
      "relative to the file's own directory.\n\n- deploy — project deploy "
      "(.vexmoor/skills/ship/SKILL.md)\n- lint — Lint all (" +
      p.config + "/skills/lint/SKILL.md)";
  std::string env = "<env>\nWorking directory: " + p.wd +
                    "\nIn it at the start (one level): .vexmoor/, CLAUDE.md\nGit repository: yes, "
                    "its root is " +
                    p.repo + "\nPlatform: linux\nToday's date: 2024-02-29\n</env>";
  std::string want = "BASE." + person + project + skills + "\n\n# Tools\n- notes\n\n" + env;
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(system_text_of(requests[0].body), want);
  using Parts = std::vector<std::pair<std::string, uint64_t>>;
  EXPECT_EQ(s.conversation.system_parts, (Parts{{"your rules", person.size() - 2},
                                                {"the project's rules", project.size() - 2},
                                                {"skills", skills.size()}}));

  // The tool table goes out exactly as the model is told about it.
  std::string body = requests[0].body;
  std::string tools =
      R"("tools":[{"name":"read","description":"Read the file or image at path. offset, limit: window of lines.","input_schema":{"type":"object","properties":{"path":{"type":"string"},"offset":{"type":"integer"},"limit":{"type":"integer"}},"required":["path"]}},)"
      R"({"name":"write","description":"Write the whole file atomically.","input_schema":{"type":"object","properties":{"path":{"type":"string"},"content":{"type":"string"}},"required":["path","content"]}},)"
      R"({"name":"edit","description":"Replace an exact fragment of a file. old must occur once unless replace_all.","input_schema":{"type":"object","properties":{"path":{"type":"string"},"old":{"type":"string"},"new":{"type":"string"},"replace_all":{"type":"boolean"}},"required":["path","old","new"]}},)"
      R"({"name":"grep","description":"Find lines by regex. glob narrows by file name.","input_schema":{"type":"object","properties":{"pattern":{"type":"string"},"path":{"type":"string"},"glob":{"type":"string"},"ignore_case":{"type":"boolean"},"limit":{"type":"integer"}},"required":["pattern"]}},)"
      R"({"name":"find","description":"Find files by name pattern: * ? [] and ** for nesting.","input_schema":{"type":"object","properties":{"pattern":{"type":"string"},"path":{"type":"string"},"limit":{"type":"integer"}},"required":["pattern"]}},)"
      R"({"name":"bash","description":"Run a command in bash, or sh without one. timeout_ms may only lower the limit.","input_schema":{"type":"object","properties":{"command":{"type":"string"},"timeout_ms":{"type":"integer"}},"required":["command"]}},)"
      R"({"name":"todo","description":"The whole list of steps.","input_schema":{"type":"object","properties":{"items":{"type":"array","items":{"type":"object","properties":{"id":{"type":"integer"},"text":{"type":"string"},"state":{"type":"string","enum":["todo","doing","done"]},"after":{"type":"string"}}}}}})";
  EXPECT_NE(body.find(tools), std::string::npos) << body;

  // Later requests keep the composed text as it is.
  s.conversation.history.push_back({ai::Role::Assistant, {ai::ContentItem::make_text("ok")}});
  s.conversation.history.push_back({ai::Role::User, {ai::ContentItem::make_text("again")}});
  ASSERT_TRUE(classify_and_retry_request(s, backend, ai::Wire::Anthropic, sink).has_value());
  EXPECT_EQ(system_text_of(server.requests()[1].body), want);
}

TEST(SystemContext, OffsetPastTheEndAppendsAndNoRootsKeepSkills) {
  test::TempDir d;
  AgentSession s;
  s.conversation.system = "abc";
  s.tooling.working_dir = d.path().string();
  write_file(d.path() / "AGENTS.md", "r");
  auto kept = std::make_shared<SkillState>();
  s.services.skill_state = kept;
  s.services.context_request = ContextRequest{{}, std::nullopt, 99};
  assemble_context(s);
  std::string expect = "abc\n\n# " + (d.path() / "AGENTS.md").string() + "\n\nr\n\n<env>";
  EXPECT_TRUE(s.conversation.system.starts_with(expect)) << s.conversation.system;
  EXPECT_EQ(s.services.skill_state, kept);
  std::string once = s.conversation.system;
  assemble_context(s);
  EXPECT_EQ(s.conversation.system, once);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core
