// The Claude Code line protocol as text: decoding the child's lines, the hand-over record,
// versions, the context window of a result and the upkeep's version note.
#include <gtest/gtest.h>

#include "core/claude_code/init_exchange.h"
#include "core/claude_code/protocol.h"
#include "core/claude_code/usage.h"
#include "core/claude_code/turn.h"
#include "support/temp_home.h"

namespace vx::core::claude_code {
namespace VX_UNITY_ID {

TEST(ClaudeLineDecode, KindsAndFields) {
  auto ping = decode_claude_line(R"({"type":"stream_event","event":{"type":"ping"}})");
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->kind, LineKind::StreamEvent);
  EXPECT_EQ(ping->raw, R"({"type":"ping"})");
  auto scanned = decode_claude_line(R"({"type":"stream_event", "event":{"type":"ping"}})");
  ASSERT_TRUE(scanned);
  EXPECT_EQ(scanned->kind, LineKind::StreamEvent);
  EXPECT_EQ(scanned->raw, R"({"type":"ping"})");

  for (std::string_view other : {"", " {\"type\":\"result\"}", "plain words"}) {
    auto l = decode_claude_line(other);
    ASSERT_TRUE(l) << other;
    EXPECT_EQ(l->kind, LineKind::Other) << other;
  }
  auto numeric = decode_claude_line(R"({"type":5})");
  ASSERT_FALSE(numeric);
  EXPECT_EQ(numeric.error().kind, ClaudeFailure::Program);
  EXPECT_EQ(numeric.error().text,
            "claude: a line that does not read as JSON (UnexpectedByte at byte 8)");

  auto failed = decode_claude_line(R"({"type":"result","is_error":true})");
  ASSERT_TRUE(failed && failed->error_text);
  EXPECT_EQ(*failed->error_text, R"("claude failed")");
  auto fine = decode_claude_line(R"({"type":"result","is_error":false,"result":"ok"})");
  ASSERT_TRUE(fine);
  EXPECT_FALSE(fine->error_text);

  struct Status {
    std::string_view value;
    std::optional<uint16_t> status;
  };
  for (const Status& s : {Status{"429", 429}, Status{"70000", std::nullopt},
                          Status{"-1", std::nullopt}, Status{"\"429\"", std::nullopt}}) {
    auto l = decode_claude_line(std::string(R"({"type":"result","api_error_status":)") +
                                std::string(s.value) + "}");
    ASSERT_TRUE(l) << s.value;
    EXPECT_EQ(l->status, s.status) << s.value;
  }

  auto response = decode_claude_line(
      R"({"type":"control_response","response":{"subtype":"error","request_id":"q3","error":"Not logged in"}})");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->kind, LineKind::ControlResponse);
  EXPECT_EQ(response->request_id.text, "q3");
  ASSERT_TRUE(response->error_text);
  EXPECT_EQ(*response->error_text, "Not logged in");
}

// What a child may write that does not fit: each line reads as its kind or fails with the
// not-JSON text at its offset; none is taken for something else.
TEST(ClaudeLineDecode, LinesThatDoNotFit) {
  const std::string big = R"({"type":"assistant","message":")" + std::string(8u << 20, 'x') + "\"}";
  struct Case {
    std::string line;
    std::optional<LineKind> kind;  // none: the not-JSON failure
    std::string_view error = {};
  };
  const Case cases[] = {
      {"", LineKind::Other},
      {"plain words, no JSON", LineKind::Other},
      {big, LineKind::Other},
      {R"({"type":"stream_event","event":{"type":)", std::nullopt,
       "claude: a line that does not read as JSON (UnexpectedEnd at byte 39)"},
      {R"({"type":"result","is_error":tru)", std::nullopt,
       "claude: a line that does not read as JSON (UnexpectedByte at byte 28)"},
      {R"({"type":5})", std::nullopt,
       "claude: a line that does not read as JSON (UnexpectedByte at byte 8)"},
      {R"({"type":"control_request","request_id":"x","request":{"subtype":"no_such"}})",
       LineKind::ControlRequest},
      {R"({"type":"control_response","response":{"subtype":"success","request_id":"q99"}})",
       LineKind::ControlResponse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.substr(0, 60));
    auto l = decode_claude_line(c.line);
    if (c.kind) {
      ASSERT_TRUE(l) << l.error().text;
      EXPECT_EQ(l->kind, *c.kind);
    } else {
      ASSERT_FALSE(l);
      EXPECT_EQ(l.error().text, c.error);
      EXPECT_EQ(l.error().kind, ClaudeFailure::Program);
    }
  }
}

TEST(ClaudeText, KindsOfFailureTexts) {
  EXPECT_EQ(classify_claude_text("claude: not logged in · please run /login"),
            ClaudeFailure::SignIn);
  EXPECT_EQ(classify_claude_text("invalid api key · fix external api key"),
            ClaudeFailure::Credential);
  EXPECT_EQ(classify_claude_text("api error: 529 overloaded"), ClaudeFailure::Busy);
  EXPECT_EQ(classify_claude_text("something else"), std::nullopt);
}

TEST(ClaudeHandover, RecordOfTheEarlierConversation) {
  const std::string long_result(2001, 'r');
  std::vector<std::string> messages = {
      R"({"role":"user","content":"look"})",
      R"({"role":"assistant","content":[{"type":"thinking","thinking":"hm"},{"type":"tool_use","id":"t","name":"read"}]})",
      R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"t","content":")" +
          long_result + R"("},{"type":"image","source":{}}]})",
  };
  std::vector<std::string_view> views(messages.begin(), messages.end());
  auto record = handover_record(views, true);
  ASSERT_TRUE(record);
  EXPECT_EQ(*record,
            "<conversation-so-far>\nThe conversation began elsewhere; this is its record. Go on "
            "from it.\n\n[user]\nlook\n\n[assistant]\n(called read {})\n\n[user]\n(result) " +
                std::string(2000, 'r') +
                " \xE2\x80\xA6\n(an attachment)\n</conversation-so-far>");
  auto without_last = handover_record(views, false);
  ASSERT_TRUE(without_last);
  EXPECT_EQ(without_last->find("(result)"), std::string::npos);
}

TEST(ClaudeRequestParse, MembersAndMalformedRequests) {
  auto r = parse_claude_request(
      R"({"model":"m1","speed":"fast","system":[{"type":"text","text":"be brief"},{"text":"x"}],"tools":[{"name":"read"}],"messages":[{"role":"user","content":"hi"}],"output_config":{"effort":"high"},"max_tokens":5})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->model, "m1");
  EXPECT_TRUE(r->fast);
  EXPECT_EQ(r->system_text, "be brief");
  EXPECT_EQ(r->tools_text, R"([{"name":"read"}])");
  EXPECT_EQ(r->messages.size(), 1u);
  EXPECT_EQ(r->effort, "high");
  for (std::string_view bad : {"[]", R"({"system":5})", R"({"model":1})", "{\"messages\":["}) {
    auto b = parse_claude_request(bad);
    ASSERT_FALSE(b) << bad;
    EXPECT_TRUE(b.error().text.starts_with("claude: a line that does not read as JSON")) << bad;
  }
}

TEST(ClaudeVersionText, ReadsThreeLeadingNumbers) {
  EXPECT_EQ(parse_claude_version(" 2.1.277 (Claude Code)"), (ClaudeVersion{2, 1, 277}));
  EXPECT_EQ(parse_claude_version("2.1"), std::nullopt);
  EXPECT_EQ(parse_claude_version("2.x.1"), std::nullopt);
  EXPECT_EQ(parse_claude_version("2.1.99999999999"), std::nullopt);
  EXPECT_LT(*parse_claude_version("2.1.276"), *parse_claude_version("2.1.277"));
}

TEST(ClaudeModelUsage, WindowOfTheModel) {
  EXPECT_EQ(model_usage_window(R"({"m1[1m]":{"contextWindow":1000000},"other":{"contextWindow":5}})", "m1"),
            1000000u);
  EXPECT_EQ(model_usage_window(R"({"m1-a":{"contextWindow":1},"m1":{"contextWindow":7},"m1-b":{}})", "m1"),
            7u);
  EXPECT_EQ(model_usage_window(R"({"m1-a":{"contextWindow":1},"m1-b":{"contextWindow":2}})", "m1"),
            std::nullopt);
  EXPECT_EQ(model_usage_window(R"({"m1":{"contextWindow":0}})", "m1"), std::nullopt);
}

// The fullest window of a rate-limit line wins; its name gives the length of the window.
TEST(ClaudeRateLimitLine, FullestWindowWithItsLengthAndReset) {
  struct Case {
    std::string_view info;
    std::optional<ClaudeRateLimit> want;
  };
  const Case cases[] = {
      {R"({"status":"allowed","utilization":0.25,"resetsAt":1700000000,"rateLimitType":"five_hour"})",
       ClaudeRateLimit{750, 18000, 1700000000}},
      // A window of unifiedWindows above the line's own; a tie keeps the earlier one.
      {R"({"unifiedWindows":{"five_hour":{"utilization":0.5},"seven_day_opus":{"utilization":0.9,"resetsAt":7},"seven_day":{"utilization":0.9}},"utilization":0.9,"rateLimitType":"five_hour"})",
       ClaudeRateLimit{100, 604800, 7}},
      {R"({"utilization":1.5,"resetsAt":-3,"rateLimitType":"weekly"})", ClaudeRateLimit{0, 0, std::nullopt}},
      // Half a thousandth rounds away from zero.
      {R"({"utilization":0.0625,"rateLimitType":7})", ClaudeRateLimit{938, 0, std::nullopt}},
      {R"({"status":"rejected","rateLimitType":"seven_day"})", ClaudeRateLimit{0, 604800, std::nullopt}},
      {R"({"unifiedWindows":[1],"status":"rejected"})", ClaudeRateLimit{0, 0, std::nullopt}},
      {R"({"status":"allowed","utilization":"0.5"})", std::nullopt},
      {R"({"unifiedWindows":{"five_hour":{"utilization":0.5)", std::nullopt},
      {"[]", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(read_rate_limit_info(c.info), c.want) << c.info;
}

TEST(ClaudeUpkeep, NotesAChangedVersionOnce) {
  test::TempDir dir;
  const auto work = dir.path() / "claude-code";
  EXPECT_EQ(claude_upkeep(work, "2.1.283"), std::nullopt);
  EXPECT_EQ(test::read_file(work / "seen"), "2.1.283\n");
  EXPECT_EQ(claude_upkeep(work, "2.1.283"), std::nullopt);
  test::write_file(work / "seen", "2.1.277\n");
  EXPECT_EQ(claude_upkeep(work, "2.1.283"), "claude 2.1.283 (was 2.1.277)");
  EXPECT_EQ(claude_upkeep(work, "2.1.290"), "claude 2.1.290 (was 2.1.283), checked against 2.1.283");
  test::write_file(work / "seen", "  \n");
  EXPECT_EQ(claude_upkeep(work, "2.1.290"), std::nullopt);
  EXPECT_EQ(test::read_file(work / "seen"), "2.1.290\n");
}

// A stand-in `claude` that plays the scenario text.
ClaudeSettings stand_in(const test::TempDir& dir, std::string_view scenario) {
  test::write_file(dir.path() / "scenario.json", scenario);
  ClaudeSettings s;
  s.launch.program = std::string(VX_SOURCE_DIR) + "/tests/stubs/fake-claude";
  s.launch.env = {{"FAKE_CLAUDE_SCENARIO", (dir.path() / "scenario.json").string()},
                  {"FAKE_CLAUDE_LOG", (dir.path() / "log").string()}};
  s.model = "m1";
  s.work_dir = dir.path() / "work";
  return s;
}

// A child that never answers is ended at the silence deadline, with the caller's words.
TEST(ClaudeExchanges, SilentChildIsEndedAtTheDeadline) {
  test::TempDir dir;
  auto usage = query_claude_usage(stand_in(dir, R"({"usage_mute":true})"), false,
                                  std::chrono::seconds(1));
  ASSERT_FALSE(usage);
  EXPECT_EQ(usage.error().text, "claude said nothing for 1 s");
  auto init = claude_init_exchange(stand_in(dir, R"({"init_mute":true})"), std::chrono::seconds(1));
  ASSERT_FALSE(init);
  EXPECT_EQ(init.error().text, "claude said nothing to `initialize` for 1 s");
  EXPECT_EQ(init.error().kind, ClaudeFailure::Program);
}

// The usage answer's windows are read by name; an answer without readable windows says so.
TEST(ClaudeExchanges, UsageAnswerGivesItsWindows) {
  test::TempDir dir;
  auto usage = query_claude_usage(
      stand_in(dir, R"({"usage":{"rate_limits_available":true,"rate_limits":{"five_hour":{"utilization":0.25,"resetsAt":1700000000},"seven_day_opus":{"utilization":0.5},"odd":{"resetsAt":1}}}})"),
      false, std::chrono::seconds(20));
  ASSERT_TRUE(usage) << usage.error().text;
  ASSERT_EQ(usage->usage_lines.size(), 2u);
  EXPECT_EQ(usage->usage_lines[0].label, "5h");
  EXPECT_EQ(usage->usage_lines[0].permille, 250u);
  EXPECT_EQ(usage->usage_lines[0].resets_at, 1700000000u);
  EXPECT_EQ(usage->usage_lines[1].label, "7d opus");
  EXPECT_EQ(usage->usage_lines[1].resets_at, std::nullopt);
  auto none = query_claude_usage(
      stand_in(dir, R"({"usage":{"rate_limits_available":true,"rate_limits":{"five_hour":{"utilization":"x"}}}})"),
      false, std::chrono::seconds(20));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text, "claude named no window it could read");
  auto string_true = query_claude_usage(
      stand_in(dir, R"({"usage":{"rate_limits_available":"true","rate_limits":{"five_hour":{"utilization":0.1}}}})"),
      true, std::chrono::seconds(20));
  ASSERT_FALSE(string_true);
  EXPECT_TRUE(string_true.error().text.starts_with("CLAUDE_CODE_OAUTH_TOKEN signs")) << string_true.error().text;
}

TEST(ClaudeExchanges, InitializeAnswerGivesAccountAndModels) {
  test::TempDir dir;
  auto init = claude_init_exchange(stand_in(
      dir, R"({"init":{"account":{"email":"a@b.c","apiKeySource":"ANTHROPIC_API_KEY"},"models":[1,"two",{"value":""}]}})"));
  ASSERT_TRUE(init) << init.error().text;
  EXPECT_EQ(init->answer.email, "a@b.c");
  EXPECT_FALSE(init->models);  // elements of the wrong shape
  EXPECT_EQ(init->model_count, 3u);
  auto bad = check_init_account(init->answer, std::nullopt);
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->kind, ClaudeFailure::Credential);
  EXPECT_EQ(bad->text,
            "claude would bill ANTHROPIC_API_KEY, not the subscription: unset it for claude-code");
}

// A child parked by one session's backend goes on only with that session: another session
// with a conversation it would seem to continue gets a fresh child and the hand-over record.
TEST(ClaudeBridgeTurns, ParkedChildKeepsItsSession) {
  test::TempDir dir;
  const ClaudeSettings s = stand_in(dir, "{}");
  auto turn = [&](std::string_view session, std::string_view messages) {
    ClaudeBridge bridge(s, /*share_child=*/true);
    bridge.set_session(session);
    ai::ChildWatchdog wd;
    std::string seen;
    auto sink = [&](std::string_view e) { seen += e; };
    auto r = bridge.turn(R"({"model":"m1","system":"sys","messages":[)" + std::string(messages) + "]}",
                         sink, wd);
    EXPECT_TRUE(r) << (r ? "" : r.error().text);
    EXPECT_NE(seen.find("nothing more"), std::string::npos) << seen;
  };
  const std::string first = R"({"role":"user","content":[{"type":"text","text":"one"}]})";
  const std::string later = first + R"(,{"role":"assistant","content":[{"type":"text","text":"nothing more"}]},{"role":"user","content":[{"type":"text","text":"two"}]})";
  turn("A", first);
  turn("A", later);  // the parked child continues: no second start
  auto starts = [&] {
    const std::string log = test::read_file(dir.path() / "log");
    size_t n = 0;
    for (size_t at = log.find(R"("start": true)"); at != std::string::npos;
         at = log.find(R"("start": true)", at + 1))
      ++n;
    return n;
  };
  EXPECT_EQ(starts(), 1u);
  const std::string after_two = later + R"(,{"role":"assistant","content":[{"type":"text","text":"nothing more"}]},{"role":"user","content":[{"type":"text","text":"three"}]})";
  turn("B", after_two);
  EXPECT_EQ(starts(), 2u);
  EXPECT_NE(test::read_file(dir.path() / "log").find("conversation-so-far"), std::string::npos);
  end_parked_child();
}

// A home of its own signs the child in: no token variable reaches it, whatever the pairs say.
TEST(ClaudeChildStart, OwnHomeDropsTheTokenVariables) {
  test::TempDir dir;
  ClaudeSettings s = stand_in(dir, R"({"exit_at_start":0})");
  s.launch.env.push_back({"CLAUDE_CONFIG_DIR", dir.path().string()});
  s.launch.env.push_back({"CLAUDE_CODE_OAUTH_TOKEN", ""});
  s.launch.env.push_back({"CLAUDE_CODE_OAUTH_REFRESH_TOKEN", ""});
  auto child = start_claude_child(s);
  ASSERT_TRUE(child);
  EXPECT_FALSE(read_claude_line(**child));  // its output ends once it logged and left
  drop_claude_child(*child);
  const std::string log = test::read_file(dir.path() / "log");
  EXPECT_NE(log.find("\"CLAUDE_CONFIG_DIR\""), std::string::npos) << log;
  EXPECT_EQ(log.find("CLAUDE_CODE_OAUTH"), std::string::npos) << log;
  // The capture file has no name in the work directory.
  for (const auto& e : std::filesystem::directory_iterator(dir.path() / "work"))
    EXPECT_FALSE(e.path().filename().string().starts_with(".stderr-"));
  EXPECT_EQ(std::filesystem::status(dir.path() / "work").permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

TEST(ClaudeChildStart, MissingProgramDidNotStart) {
  ClaudeSettings s;
  s.launch.program = "/nonexistent/claude";
  auto child = start_claude_child(s);
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error().kind, ClaudeFailure::Other);
  EXPECT_EQ(child.error().text,
            "`/nonexistent/claude` did not start (No such file or directory): Claude Code is to "
            "be installed and signed in \xE2\x80\x94 run `claude` and `/login` there");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core::claude_code
