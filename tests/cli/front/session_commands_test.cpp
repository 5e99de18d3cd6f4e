// The commands that read a recorded session back: `--export` and `tokens`, run
// as the real program over a session that a replayed print run recorded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/commands/tokens_command.h"
#include "cli/front_program.h"
#include "core/lang/lang.h"
#include "support/chat_replies.h"
#include "support/http_server.h"
#include "support/temp_home.h"

namespace vx::cli {
namespace VX_UNITY_ID {

using Price = std::optional<std::pair<double, double>>;

TEST(TokensWords, Grammar) {
  struct Case {
    std::vector<std::string> words;
    std::optional<std::string> id;
    uint64_t top;
    bool steps;
    Price price;
    bool help;
  };
  const Case cases[] = {
      {{}, std::nullopt, 15, false, std::nullopt, false},
      {{"abc", "--last"}, std::nullopt, 15, false, std::nullopt, false},
      {{"--last", "abc"}, "abc", 15, false, std::nullopt, false},
      {{"a", "b"}, "b", 15, false, std::nullopt, false},
      {{""}, "", 15, false, std::nullopt, false},
      {{"--top", "0", "--steps"}, std::nullopt, 0, true, std::nullopt, false},
      {{"--top", "+7"}, std::nullopt, 7, false, std::nullopt, false},
      {{"--top", "18446744073709551615"}, std::nullopt, UINT64_MAX, false, std::nullopt, false},
      {{"--price", " 3 / 15 "}, std::nullopt, 15, false, std::pair{3.0, 15.0}, false},
      {{"--price", "0.3/1.25"}, std::nullopt, 15, false, std::pair{0.3, 1.25}, false},
      {{"help", "x"}, "x", 15, false, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    auto got = parse_tokens_words(c.words);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(got->report.id, c.id);
    EXPECT_EQ(got->report.top, c.top);
    EXPECT_EQ(got->report.steps, c.steps);
    EXPECT_EQ(got->report.price, c.price);
    EXPECT_EQ(got->help, c.help);
  }
}

TEST(TokensWords, RefusedWords) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--top"}, "--top wants a number"},
      {{"--top", "-3"}, "--top -3: not a number"},
      {{"--top", "1e3"}, "--top 1e3: not a number"},
      {{"--top", "+"}, "--top +: not a number"},
      {{"--top", ""}, "--top : not a number"},
      {{"--top", "18446744073709551616"}, "--top 18446744073709551616: not a number"},
      {{"--price"}, "--price wants IN/OUT"},
      {{"--price", "3"}, "--price 3: not IN/OUT"},
      {{"--price", "-1/2"}, "--price -1/2: not IN/OUT"},
      {{"--price", "1/x"}, "--price 1/x: not IN/OUT"},
      {{"--price", "inf/1"}, "--price inf/1: not IN/OUT"},
      {{"--help", "--bogus"}, "--bogus: not a flag of tokens"},
  };
  for (const auto& [words, error] : cases) {
    auto got = parse_tokens_words(words);
    ASSERT_FALSE(got.has_value()) << testing::PrintToString(words);
    EXPECT_EQ(got.error(), error);
  }
}

TEST(TokensWords, UsageTextsAreWhole) {
  EXPECT_EQ(tokens_usage_text().size(), 721u);
  core::set_interface_language(core::Language::Russian);
  EXPECT_EQ(tokens_usage_text().size(), 1108u);
  EXPECT_EQ(parse_tokens_words(std::vector<std::string>{"--top"}).error(), "--top требует число");
  core::set_interface_language(core::Language::English);
}

using test_front::Outcome;

// A project directory with its own home; `run` starts the program there.
struct Project {
  test::TempHome home;
  test::TempDir dir;
  Outcome run(const std::string& args) const {
    return test_front::run_program(dir.path(), "", args);
  }
  // Records one session by answering a prompt from the shipped replay.
  void record_session() const {
    test::write_file(dir.path() / "README.md", "vexmoor, a coding agent\n");
    const auto r = run(std::string("--provider deepseek --replay '") + VX_SOURCE_DIR +
                       "/examples/demo.replay' -p 'What is in README.md?'");
    ASSERT_EQ(r.status, 0) << r.err;
  }
};

TEST(ExportCommand, WritesTheRecordedSessionAsMarkdownOrHtml) {
  Project p;
  p.record_session();
  const auto md = p.run("--export");
  ASSERT_EQ(md.status, 0) << md.err;
  EXPECT_EQ(md.out.rfind("# Session ", 0), 0u) << md.out;
  EXPECT_NE(md.out.find("What is in README.md?"), std::string::npos);
  EXPECT_NE(md.out.find("README.md introduces vexmoor"), std::string::npos);
  EXPECT_EQ(md.err, "");

  // --html is a flag of its own, not the id to export.
  const auto html = p.run("--export --html");
  ASSERT_EQ(html.status, 0) << html.err;
  EXPECT_EQ(html.out.rfind("<!doctype html>\n", 0), 0u) << html.out;
  EXPECT_NE(html.out.find("What is in README.md?"), std::string::npos);
}

// The texts the program itself put on the person's side (here the frame of a
// goal's second turn, with the judge's words) are written with the rest, in
// both forms.
TEST(ExportCommand, WritesTheHarnessFramesOfThePersonsSide) {
  Project p;
  test::ScriptedHttpServer server;
  server.push(test::event_stream_answer(test::chat_text_answer("Half way.")));
  server.push(test::event_stream_answer(
      test::chat_text_answer(R"({\"verdict\":\"not_yet\",\"reason\":\"no test ran\"})")));
  server.push(test::event_stream_answer(test::chat_text_answer("All green.\\nGOAL: done")));
  server.push(test::event_stream_answer(test::chat_text_answer(
      R"({\"verdict\":\"met\",\"audit\":[{\"req\":\"done\",\"evidence\":\"green\"}],)"
      R"(\"reason\":\"it holds\"})")));
  const auto goal = test_front::run_program(
      p.dir.path(), "DEEPSEEK_API_KEY=sk-test ",
      "--provider deepseek --url '" + server.url("/chat/completions") + "' --goal 'tests pass'");
  ASSERT_EQ(goal.status, 0) << goal.out << goal.err;
  ASSERT_EQ(server.requests().size(), 4u);
  for (const char* form : {"--export", "--export --html"}) {
    SCOPED_TRACE(form);
    const auto r = p.run(form);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("[vexmoor goal, turn 2]"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Not met yet — the judge says: no test ran"), std::string::npos) << r.out;
  }
}

TEST(ExportCommand, MissingSessionsAreReportedWithStatusOne) {
  Project p;
  const struct {
    std::string args;
    std::string err;
  } cases[] = {
      {"--export", "vexmoor: there are no sessions in this directory yet\n"},
      {"--export abc", "vexmoor: there is no session `abc` for this directory\n"},
      {"--export ../x", "vexmoor: there is no session `../x` for this directory\n"},
  };
  for (const auto& c : cases) {
    const auto r = p.run(c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  p.record_session();
  EXPECT_EQ(p.run("--export abc").status, 1);
}

TEST(TokensCommand, ReportsTheLastSessionAndRefusesBadWords) {
  Project p;
  const auto none = p.run("tokens");
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "vexmoor tokens: there are no sessions in this directory yet\n");

  p.record_session();
  const auto report = p.run("tokens --price 3/15");
  ASSERT_EQ(report.status, 0) << report.err;
  EXPECT_EQ(report.out.rfind("session ", 0), 0u) << report.out;
  EXPECT_NE(report.out.find("~"), std::string::npos) << "priced by --price";
  EXPECT_EQ(report.out.find("no list price"), std::string::npos);
  // The ratio and the files' header as the report words them.
  EXPECT_NE(report.out.find(" input tokens a token of output\n"), std::string::npos) << report.out;
  EXPECT_NE(report.out.find("\nfiles read (1 files, 0 reads of a file read before):\n"),
            std::string::npos)
      << report.out;

  const auto unpriced = p.run("tokens abc --last");
  ASSERT_EQ(unpriced.status, 0) << unpriced.err;
  EXPECT_NE(unpriced.out.find("no list price for the model"), std::string::npos);

  const auto missing = p.run("tokens nosuch");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "vexmoor tokens: there is no session `nosuch` for this directory\n");

  const auto bad = p.run("tokens --top");
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err.rfind("vexmoor tokens: --top wants a number\n\nvexmoor tokens — ", 0), 0u)
      << bad.err;

  const auto help = p.run("tokens --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.size(), 721u);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
