// The interactive worker's road into a turn, driven with a fake interface
// through scripted providers on 127.0.0.1: the switch before the turn, a fold
// the turn asks for midway, usage limits that move the session or make it
// wait, and the ways the road ends before any request.
#include "core/worker/road.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ai/transport/session.h"
#include "core/context/system_context.h"
#include "core/scripted_reply.h"
#include "core/session/recorder.h"
#include "core/session/store.h"
#include "core/toolset/types.h"
#include "core/turn/reply_markers.h"
#include "core/worker/session_worker.h"
#include "core/worker/switch_step.h"
#include "core/worker/turn.h"
#include "support/http_server.h"
#include "support/http_session.h"
#include "support/temp_home.h"

namespace vx::core {
namespace VX_UNITY_ID {

using test::ScriptedHttpServer;
using test_replies::reply;
using test_replies::text_reply;

std::unique_ptr<ai::BackendRecord> backend_at(const ScriptedHttpServer& server) {
  auto session =
      vx::test::open_test_session(server.url("/v1/messages"), ai::Wire::Anthropic, "key");
  EXPECT_TRUE(session.has_value());
  return std::make_unique<ai::BackendRecord>(ai::HttpApiBackend{std::move(*session)});
}

test::ScriptedAnswer usage_limit(uint64_t resets_in) {
  return test::http_answer(
      429,
      R"({"type":"error","error":{"type":"rate_limit_error","message":"usage limit reached","resets_in_seconds":)" +
          std::to_string(resets_in) + "}}",
      {{"content-type", "application/json"}});
}

struct FakeUi final : UiChannel {
  std::vector<UiEvent> events;
  std::vector<ScreenQuestion> asked;
  std::optional<size_t> answer;
  bool gone = false;
  std::function<void(const UiEvent&)> on_send;
  bool send(UiEvent e) override {
    if (gone) return false;
    events.push_back(std::move(e));
    if (on_send) on_send(events.back());
    return true;
  }
  std::optional<size_t> ask(const ScreenQuestion& q) override {
    asked.push_back(q);
    return answer;
  }
  std::vector<const UiEvent*> of(UiEvent::Kind k) const {
    std::vector<const UiEvent*> out;
    for (const UiEvent& e : events)
      if (e.kind == k) out.push_back(&e);
    return out;
  }
};

struct FakeWriter final : FoldWriter {
  std::string model_name() const override { return "claude-sonnet-4-5"; }
  std::string account_name() const override { return "anthropic"; }
  std::expected<std::string, std::string> summarize(AgentSession&, std::span<const ai::Message>,
                                                    std::string_view, bool,
                                                    const TurnEventSink&) override {
    return "summary of the work so far";
  }
};

// The backend slot: a switch opens the scripted provider of the account.
struct FakeModel final : WorkerModel {
  std::map<std::string, const ScriptedHttpServer*> servers;
  std::unique_ptr<ai::BackendRecord> current;
  FakeWriter writer;
  ai::ModelBackend* backend() override { return current.get(); }
  std::string absent_reason() const override { return "no account is signed in"; }
  std::expected<void, std::string> switch_model(AgentSession& s, const ModelChoice& c) override {
    const std::string account = c.account ? c.account->text() : s.choice.account;
    auto it = servers.find(account);
    if (it == servers.end()) return std::unexpected(account + " has no key");
    current = backend_at(*it->second);
    s.choice.account = account;
    if (c.model) s.choice.model = *c.model;
    return {};
  }
  FoldWriter* fold_writer() override { return &writer; }
};

struct EchoTools final : BuiltinTools {
  int calls = 0;
  std::function<void()> on_call;
  ToolOutput dispatch(std::string_view name, std::string_view, const ai::ToolCallArgs&) override {
    ++calls;
    if (on_call) on_call();
    return ToolOutput::ok("ran " + std::string(name));
  }
};

struct Road {
  ScriptedHttpServer first;
  ScriptedHttpServer second;
  AgentSession s;
  platform::FakeClock clock;
  LimitTable table;
  std::shared_ptr<FakeUi> ui = std::make_shared<FakeUi>();
  std::shared_ptr<EchoTools> tools = std::make_shared<EchoTools>();
  FakeModel model;
  WorkerContext ctx;

  Road() {
    s.choice.model = "claude-sonnet-4-5";
    s.choice.account = "anthropic";
    s.services.clock_for_tests = &clock;
    s.request.retry_ceiling = 0;
    s.services.tools = tools;
    s.tooling.builtin_tools.push_back({"read", "", "{}"});  // what the requests offer
    model.servers = {{"anthropic", &first}, {"anthropic/spare", &second}};
    model.current = backend_at(first);
    ctx.ui = ui;
    ctx.switches = std::make_shared<SwitchShared>();
    ctx.switches->config.plan_accounts = {"anthropic", "anthropic/spare"};
    ctx.switches->config.mode = SwitchMode::Auto;
    ctx.limits_for_tests = &table;
    ctx.clock_for_tests = &clock;
    ctx.pane = std::make_shared<PaneStatus>();
  }
  uint64_t now() const { return static_cast<uint64_t>(clock.wall_ns() / 1'000'000'000); }
  std::optional<RoadOutcome> run(std::string text = "hello") {
    TurnRequest r;
    r.text = std::move(text);
    return run(std::move(r));
  }
  std::optional<RoadOutcome> run(TurnRequest r, session::SessionRecorder* recorder = nullptr) {
    return run_worker_turn(s, model, recorder, std::move(r), ctx);
  }
};

std::string answer_of(const std::optional<RoadOutcome>& out) {
  if (!out) return "<interface gone>";
  if (!out->finished) return "<failed: " + out->text.value_or("") + ">";
  return out->finished->answer;
}

TEST(WorkerRoadTest, ASpentAccountIsLeftBeforeTheTurnStarts) {
  struct Case {
    SwitchMode mode;
    std::optional<size_t> answer;  // to the question in ask mode
    bool moves;
  };
  const Case cases[] = {
      {SwitchMode::Auto, std::nullopt, true},
      {SwitchMode::Ask, 0, true},
      {SwitchMode::Ask, 1, false},             // the person stays
      {SwitchMode::Ask, std::nullopt, false},  // no screen to ask on
  };
  for (const Case& c : cases) {
    Road r;
    r.ctx.switches->config.mode = c.mode;
    r.ui->answer = c.answer;
    r.table.set_account_cooldown("anthropic", r.now() + 600, r.now());
    r.first.push(test::event_stream_answer(text_reply("from the first account")));
    r.second.push(test::event_stream_answer(text_reply("from the second account")));

    const std::optional<RoadOutcome> out = r.run();
    EXPECT_EQ(answer_of(out), c.moves ? "from the second account" : "from the first account");
    EXPECT_EQ(r.s.choice.account, c.moves ? "anthropic/spare" : "anthropic");
    EXPECT_EQ(r.ui->asked.size(), c.mode == SwitchMode::Ask ? 1u : 0u);
    if (c.mode == SwitchMode::Ask) {
      const ScreenQuestion& q = r.ui->asked[0];
      EXPECT_EQ(q.header, "limits");
      EXPECT_NE(q.text.find("Go on on anthropic/spare? Its prompt cache starts cold."),
                std::string::npos)
          << q.text;
      ASSERT_EQ(q.options.size(), 2u);
      EXPECT_EQ(q.options[0].label, "Switch to anthropic/spare");
      EXPECT_EQ(q.options[1].label, "Stay on anthropic");
    }
    const auto switched = r.ui->of(UiEvent::Kind::AccountSwitched);
    ASSERT_EQ(switched.size(), c.moves ? 1u : 0u);
    if (c.moves) {
      EXPECT_NE(switched[0]->text.find("anthropic/spare"), std::string::npos);
      EXPECT_EQ(r.first.requests().size(), 0u);
    } else {
      // Declined: the account stays out of switches until its limit ends,
      // so the next step boundary does not ask again.
      {
        std::lock_guard lock(r.ctx.switches->mu);
        EXPECT_EQ(r.ctx.switches->failed,
                  (std::vector<std::pair<std::string, uint64_t>>{{"anthropic", r.now() + 600}}));
      }
      EXPECT_EQ(switch_step(r.s, r.model, r.ctx).kind, SwitchAnswer::Kind::Nothing);
    }
    std::lock_guard lock(r.ctx.pane->mu);
    EXPECT_FALSE(r.ctx.pane->working);
    EXPECT_EQ(r.ctx.pane->model, "claude-sonnet-4-5");
  }
}

TEST(WorkerRoadTest, ASwitchThatFailsIsToldAndTheNextAccountTried) {
  Road r;
  r.ctx.switches->config.plan_accounts = {"anthropic", "anthropic/nokey", "anthropic/spare"};
  r.table.set_account_cooldown("anthropic", r.now() + 600, r.now());

  EXPECT_EQ(switch_step(r.s, r.model, r.ctx).kind, SwitchAnswer::Kind::Switched);
  EXPECT_EQ(r.s.choice.account, "anthropic/spare");
  std::vector<UiEvent::Kind> kinds;
  for (const UiEvent& e : r.ui->events) kinds.push_back(e.kind);
  EXPECT_EQ(kinds,
            (std::vector<UiEvent::Kind>{UiEvent::Kind::Notice, UiEvent::Kind::AccountSwitched,
                                        UiEvent::Kind::RefreshCatalog}));
  EXPECT_EQ(r.ui->events[0].text, "limits: anthropic/nokey has no key");
  EXPECT_EQ(r.ui->events[2].text, "anthropic/spare");
  // The old account is held until its limit ends.
  EXPECT_EQ(r.table.entry("anthropic")->hold_until, r.now() + 600);
}

TEST(WorkerRoadTest, AFoldAskedMidTurnFoldsAndTheTurnGoesOn) {
  Road r;
  // Each reply counts 15 tokens; half of a 20-token window asks for a fold
  // after the tool step.
  r.first.push(test::event_stream_answer(
      reply({{"Looking.", "", ""}, {R"({"path":"a"})", "read", "toolu_1"}}, "tool_use")));
  r.first.push(test::event_stream_answer(text_reply("done after the fold")));
  TurnRequest req;
  req.text = "hello";
  req.window = 20;
  req.fold_threshold = 50;
  r.ctx.note_queue = {"a note for the next turn", "  "};

  const std::optional<RoadOutcome> out = r.run(std::move(req));
  EXPECT_EQ(answer_of(out), "done after the fold");
  EXPECT_EQ(r.tools->calls, 1);
  const auto folds = r.ui->of(UiEvent::Kind::FoldDone);
  ASSERT_EQ(folds.size(), 1u);
  EXPECT_EQ(folds[0]->reason, FoldReason::MidTurn);
  EXPECT_EQ(folds[0]->figure, 75u);
  EXPECT_FALSE(folds[0]->cancelled);
  EXPECT_EQ(r.s.request.folds_in_turn, 1u);
  EXPECT_TRUE(r.s.conversation.history_starts_with_summary);

  // The continuation asks on from the folded history.
  ASSERT_EQ(r.first.requests().size(), 2u);
  const std::string body = r.first.requests()[1].body;
  EXPECT_NE(body.find("summary of the work so far"), std::string::npos);
  EXPECT_NE(r.first.requests()[0].body.find("a note for the next turn"), std::string::npos);
}

TEST(WorkerRoadTest, AFoldAskedBeforeTheMessageKeepsTheWaitingNotes) {
  Road r;
  r.s.conversation.history = {
      {ai::Role::User, {ai::ContentItem::make_text("earlier question")}},
      {ai::Role::Assistant, {ai::ContentItem::make_text("earlier answer")}}};
  r.s.conversation.pending_notes = {"a pending note"};
  r.first.push(test::event_stream_answer(text_reply("answered")));
  TurnRequest req;
  req.text = "hello";
  req.fold_first = 80;

  EXPECT_EQ(answer_of(r.run(std::move(req))), "answered");
  const auto folds = r.ui->of(UiEvent::Kind::FoldDone);
  ASSERT_EQ(folds.size(), 1u);
  EXPECT_EQ(folds[0]->reason, FoldReason::BeforeMessage);
  EXPECT_EQ(folds[0]->figure, 80u);
  ASSERT_EQ(r.first.requests().size(), 1u);
  const std::string body = r.first.requests()[0].body;
  EXPECT_NE(body.find("summary of the work so far"), std::string::npos);
  EXPECT_NE(body.find("a pending note"), std::string::npos);
}

TEST(WorkerRoadTest, AUsageLimitMovesTheSessionToTheNextAccount) {
  Road r;
  r.first.push(usage_limit(600));
  r.second.push(test::event_stream_answer(text_reply("from the second account")));

  const std::optional<RoadOutcome> out = r.run();
  EXPECT_EQ(answer_of(out), "from the second account");
  ASSERT_TRUE(out.has_value());
  const UiEvent closing = closing_event(*out);
  EXPECT_EQ(closing.kind, UiEvent::Kind::TurnFinished);
  EXPECT_EQ(r.s.choice.account, "anthropic/spare");
  EXPECT_EQ(r.table.account_limited_until("anthropic", r.now()),
            std::make_pair(true, r.now() + 600));
  ASSERT_EQ(r.ui->of(UiEvent::Kind::AccountSwitched).size(), 1u);
  // The same question goes on at the next account.
  ASSERT_EQ(r.second.requests().size(), 1u);
  EXPECT_NE(r.second.requests()[0].body.find("hello"), std::string::npos);
}

TEST(WorkerRoadTest, WithNowhereToGoAUsageLimitIsWaitedOut) {
  Road r;
  r.ctx.switches->config.plan_accounts = {"anthropic"};
  r.first.push(usage_limit(0));
  r.first.push(test::event_stream_answer(text_reply("after the wait")));
  const uint64_t start = r.now();

  const std::optional<RoadOutcome> out = r.run();
  EXPECT_EQ(answer_of(out), "after the wait");
  std::vector<const UiEvent*> waits;
  for (const UiEvent* e : r.ui->of(UiEvent::Kind::TurnProgress))
    if (e->event.kind == TurnEventKind::Wait) waits.push_back(e);
  ASSERT_EQ(waits.size(), 1u);
  EXPECT_TRUE(waits[0]->usage_limit);
  // A limit that resets at once is still given 30 seconds.
  EXPECT_EQ(waits[0]->wait_until_ms, (start + 30) * 1000);
  EXPECT_GE(r.now(), start + 30);
}

TEST(WorkerRoadTest, AnUnreachableProviderIsWaitedForLongerEachTime) {
  Road r;
  // The provider drops its first dozen connections; the transport may try
  // again on its own, so the road sees some of them.
  auto dropped = std::make_shared<std::atomic<int>>(0);
  r.first.set_handler([dropped](const test::ReceivedRequest&) {
    if (dropped->fetch_add(1) < 12) return test::dropped_answer("");
    return test::event_stream_answer(text_reply("back again"));
  });
  const uint64_t start = r.now();

  EXPECT_EQ(answer_of(r.run()), "back again");
  uint64_t waits = 0;
  uint64_t expected = 0;
  for (const UiEvent* e : r.ui->of(UiEvent::Kind::TurnProgress))
    if (e->event.kind == TurnEventKind::Wait) {
      EXPECT_FALSE(e->usage_limit);
      EXPECT_EQ(e->wait_until_ms, 0u);
      expected += std::min<uint64_t>(uint64_t{1} << std::min<uint64_t>(waits, 5), 30);
      ++waits;
    }
  EXPECT_GE(waits, 3u);
  // 1, 2, 4, 8, 16, 30, 30 ... seconds.
  EXPECT_EQ(r.now() - start, expected);
}

TEST(WorkerRoadTest, TheFallbackChainIsWalkedThreeTimesAtMost) {
  Road r;
  const std::vector<std::string> accounts = {"anthropic/a", "anthropic/b", "anthropic/c",
                                             "anthropic/d"};
  for (const std::string& a : accounts) r.model.servers[a] = &r.first;
  r.ctx.fallback.chain = {"m1@anthropic/a", "m2@anthropic/b", "m3@anthropic/c", "m4@anthropic/d"};
  r.first.set_handler([](const test::ReceivedRequest&) {
    return test::http_answer(
        404,
        R"({"type":"error","error":{"type":"not_found_error","message":"model: no such model"}})",
        {{"content-type", "application/json"}});
  });

  const std::optional<RoadOutcome> out = r.run();
  ASSERT_TRUE(out.has_value());
  ASSERT_TRUE(out->text.has_value());
  const UiEvent closing = closing_event(*out);
  EXPECT_EQ(closing.kind, UiEvent::Kind::TurnFailed);
  EXPECT_EQ(closing.failure, out->text);
  EXPECT_EQ(closing.error_class, ProviderErrorClass::ModelNotFound);
  EXPECT_TRUE(out->text->ends_with(
      "\nfallback: 3 models were tried in this turn \xE2\x80\x94 the chain stops here"))
      << *out->text;
  const auto reports = r.ui->of(UiEvent::Kind::FallbackReport);
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_TRUE(reports[0]->text.starts_with(
      "\xE2\x86\xBB fallback: claude-sonnet-4-5@anthropic \xE2\x86\x92 m1@anthropic/a"))
      << reports[0]->text;
  EXPECT_EQ(r.s.choice.model, "m3");
  EXPECT_EQ(r.first.requests().size(), 4u);
}

// A turn cut short (a closed terminal, a crash) must not lose what it had
// done: the log holds each step as soon as the turn has it.
TEST(WorkerRoadTest, TheLogIsWrittenAsTheTurnGoes) {
  Road r;
  test::TempDir dir;
  const auto log = dir.path() / "s.jsonl";
  session::SessionRecorder recorder =
      session::new_session_recorder(log.string(), dir.path().string(), "m");
  r.first.push(test::event_stream_answer(
      reply({{"Looking.", "", ""}, {R"({"path":"a"})", "read", "toolu_1"}}, "tool_use")));
  r.first.push(test::event_stream_answer(text_reply("all read")));
  std::string during;
  r.tools->on_call = [&] { during = test::read_file(log); };
  TurnRequest request;
  request.text = "read the file a";
  EXPECT_EQ(answer_of(r.run(std::move(request), &recorder)), "all read");
  EXPECT_NE(during.find("read the file a"), std::string::npos) << during;
  EXPECT_NE(during.find("toolu_1"), std::string::npos) << during;
  session::close_recorder(recorder);
}

TEST(WorkerRoadTest, ARefusalForSizeFoldsOnceAndThenEndsTheTurn) {
  Road r;
  r.first.set_handler([](const test::ReceivedRequest&) {
    return test::http_answer(
        400,
        R"({"type":"error","error":{"type":"invalid_request_error","message":"prompt is too long: 250000 tokens > 200000 maximum"}})",
        {{"content-type", "application/json"}});
  });
  TurnRequest q;
  q.text = "hello";
  q.fold_on_overflow = 1;

  const std::optional<RoadOutcome> out = r.run(std::move(q));
  ASSERT_TRUE(out.has_value());
  ASSERT_TRUE(out->text.has_value());
  EXPECT_NE(out->text->find("\n/compact folds the history into a summary"), std::string::npos)
      << *out->text;
  const auto folds = r.ui->of(UiEvent::Kind::FoldDone);
  ASSERT_EQ(folds.size(), 1u);
  EXPECT_EQ(folds[0]->reason, FoldReason::Overflow);
  EXPECT_EQ(r.first.requests().size(), 2u);
}

// The interface clears the stop as it sends the turn; a stop given after that
// (Ctrl+C in the same read as Enter) is this turn's, however late the worker
// takes it up, and a fold before the message does not wipe it. A fold the
// person asks for between turns is not stopped by the last turn's stop.
TEST(WorkerRoadTest, AStopGivenBeforeTheWorkerTakesTheTurnUpStopsIt) {
  for (const bool fold_first : {false, true}) {
    SCOPED_TRACE(fold_first ? "with a fold before the message" : "without a fold");
    Road r;
    r.s.conversation.history = {
        {ai::Role::User, {ai::ContentItem::make_text("earlier question")}},
        {ai::Role::Assistant, {ai::ContentItem::make_text("earlier answer")}}};
    r.first.push(test::event_stream_answer(text_reply("the whole answer")));
    r.ctx.cancel.set();
    TurnRequest q;
    q.text = "hello";
    if (fold_first) q.fold_first = 80;
    const std::optional<RoadOutcome> out = r.run(std::move(q));
    ASSERT_TRUE(out.has_value());
    EXPECT_NE(answer_of(out), "the whole answer");
    EXPECT_EQ(r.first.requests().size(), 0u);
    EXPECT_TRUE(r.ctx.cancel.is_set());
  }
  Road r;
  r.s.conversation.history = {
      {ai::Role::User, {ai::ContentItem::make_text("earlier question")}},
      {ai::Role::Assistant, {ai::ContentItem::make_text("earlier answer")}}};
  r.ctx.cancel.set();
  ASSERT_TRUE(fold_between_turns(r.s, r.model, r.ctx, std::nullopt));
  const auto folds = r.ui->of(UiEvent::Kind::FoldDone);
  ASSERT_EQ(folds.size(), 1u);
  EXPECT_FALSE(folds[0]->cancelled);
  EXPECT_TRUE(r.s.conversation.history_starts_with_summary);
}

TEST(WorkerRoadTest, TheRoadEndsBeforeAnyRequest) {
  struct Case {
    const char* name;
    std::function<void(Road&, TurnRequest&)> setup;
    std::optional<std::string> text;  // the start of the failure; none: the interface has gone
  };
  const Case cases[] = {
      {"a skill nobody has",
       [](Road& r, TurnRequest& q) {
         r.s.services.skill_state = std::make_shared<SkillState>();
         r.s.services.skill_state->rows = {{"review", "reads the diff", "/nowhere"}};
         q.skill = "deploy";
         q.skill_invoked = 1;
       },
       "there is no `/deploy` command; `/help` \xE2\x80\x94 the list"},
      {"no backend", [](Road& r, TurnRequest&) { r.model.current.reset(); },
       "no account is signed in"},
      {"an attachment that cannot be loaded",
       [](Road&, TurnRequest& q) {
         q.attachments = {Attachment{"gone.png", "/nonexistent/gone.png", 10}};
       },
       "the message was not sent: "},
      {"the interface hung up",
       [](Road& r, TurnRequest& q) {
         r.ui->gone = true;
         q.fold_first = 80;
       },
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Road r;
    TurnRequest q;
    q.text = "hello";
    c.setup(r, q);
    const std::optional<RoadOutcome> out = r.run(std::move(q));
    ASSERT_EQ(out.has_value(), c.text.has_value());
    if (out) {
      ASSERT_TRUE(out->text.has_value());
      EXPECT_TRUE(out->text->starts_with(*c.text)) << *out->text;
    }
    EXPECT_EQ(r.first.requests().size(), 0u);
  }
}

TEST(WorkerRoadTest, SkillBlocks) {
  test::TempDir dir;
  auto write = [&](const std::string& name, const std::string& text) {
    const std::string path = (dir.path() / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  };
  const std::string framed = write("framed.md", "---\nname: x\n---\r\n\nDo it.</SKILL>\n");
  auto block = skill_block("x", framed);
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(*block, "<skill name=\"x\" path=\"" + framed + "\">\nDo it.<\\/SKILL>\n\n</skill>");

  const std::string big = write("big.md", std::string(99999, 'a') + "\xC3\xA9");
  block = skill_block("a\"b", big);
  ASSERT_TRUE(block.has_value());
  EXPECT_TRUE(block->starts_with("<skill name=\"a&quot;b\""));
  EXPECT_NE(block->find("\n[\xE2\x80\xA6 the skill is cut at 65536 bytes: read the rest of " + big +
                        "]\n</skill>"),
            std::string::npos);
  EXPECT_EQ(block->find("</skill>"), block->size() - 8);  // exactly one closing tag

  block = skill_block("gone", (dir.path() / "missing.md").string());
  ASSERT_FALSE(block.has_value());
  EXPECT_NE(block.error().find("missing.md: No such file or directory"), std::string::npos);

  // A pipe put in a skill's place ends the turn with a sentence, not a wait for a writer.
  const std::string pipe = (dir.path() / "pipe.md").string();
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  block = skill_block("pipe", pipe);
  ASSERT_FALSE(block.has_value());
  EXPECT_EQ(block.error(), pipe + ": it is not a regular file (a pipe, a device or a socket)");
}

TEST(WorkerRoadTest, TheFollowUpsRuleIsAddedOnceAndTakenOut) {
  EXPECT_EQ(kFollowUpsInstruction.size(), 238u);
  AgentSession s;
  s.conversation.system = "base";
  set_follow_ups_rule(s, true);
  set_follow_ups_rule(s, true);
  EXPECT_EQ(s.conversation.system.size(), 4u + 238u);
  EXPECT_EQ(s.conversation.system_parts,
            (std::vector<std::pair<std::string, uint64_t>>{{"follow-ups", 238}}));
  set_follow_ups_rule(s, false);
  EXPECT_EQ(s.conversation.system, "base");
  EXPECT_TRUE(s.conversation.system_parts.empty());
}

std::vector<std::string> answers_of(const FakeUi& ui) {
  std::vector<std::string> out;
  for (const UiEvent& e : ui.events) {
    if (e.kind == UiEvent::Kind::TurnFinished) out.push_back(e.finished->answer);
    if (e.kind == UiEvent::Kind::TurnFailed) out.push_back("<failed>");
  }
  return out;
}

WorkerCommand note(std::string text) {
  WorkerCommand c;
  c.kind = WorkerCommandKind::AddNote;
  c.text = std::move(text);
  return c;
}

WorkerCommand turn(std::string text) {
  TurnRequest request;
  request.text = std::move(text);
  return WorkerCommand::of_turn(std::move(request));
}

TEST(SessionWorkerTest, CommandsRunInTheirOrderAndTheEndFinishesTheLog) {
  Road r;
  test::TempDir dir;
  const auto log = dir.path() / "s.jsonl";
  session::SessionRecorder recorder =
      session::new_session_recorder(log.string(), dir.path().string(), "m");
  r.first.push(test::event_stream_answer(text_reply("one")));
  r.first.push(test::event_stream_answer(text_reply("two")));
  auto commands = std::make_shared<WorkerCommands>();
  commands->send(turn("first"));
  commands->send(note("   "));  // only white space: nothing for the model
  commands->send(note("the tests pass now"));
  commands->send(turn("second"));
  // The interface goes once both turns have ended: a turn never starts after it.
  commands->send(turn("never"));
  r.ui->on_send = [&](const UiEvent& e) {
    if (e.kind == UiEvent::Kind::TurnFinished && e.finished->answer == "two") commands->close();
  };
  const WorkerOutcome out = session_worker(WorkerState{&r.s, &r.model, &recorder, r.ctx, commands});
  EXPECT_EQ(answers_of(*r.ui), (std::vector<std::string>{"one", "two"}));
  const auto requests = r.first.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body.find("the tests pass now"), std::string::npos);
  EXPECT_NE(requests[1].body.find("the tests pass now"), std::string::npos);
  EXPECT_EQ(out.session_id, session::session_id_of_path(log.string()));
  EXPECT_EQ(out.log_path, log.string());
  EXPECT_EQ(out.note, std::nullopt);
  EXPECT_EQ(out.mode, 3);
  EXPECT_NE(test::read_file(log).find("second"), std::string::npos);
}

TEST(SessionWorkerTest, AGoneInterfaceStopsTheWorker) {
  Road r;
  r.ui->gone = true;
  r.first.push(test::event_stream_answer(text_reply("one")));
  auto commands = std::make_shared<WorkerCommands>();
  commands->send(turn("first"));
  commands->send(turn("second"));
  (void)session_worker(WorkerState{&r.s, &r.model, nullptr, r.ctx, commands});
  EXPECT_LE(r.first.requests().size(), 1u);
  EXPECT_FALSE(commands->send(turn("third")));
}

// A session that wrote nothing has nothing to resume: no id for the hint.
TEST(SessionWorkerTest, ASessionWithoutARecordHasNoId) {
  Road r;
  test::TempDir dir;
  session::SessionRecorder recorder =
      session::new_session_recorder((dir.path() / "s.jsonl").string(), dir.path().string(), "m");
  auto commands = std::make_shared<WorkerCommands>();
  commands->send(note("a note"));
  commands->close();
  const WorkerOutcome out = session_worker(WorkerState{&r.s, &r.model, &recorder, r.ctx, commands});
  EXPECT_EQ(out.session_id, std::nullopt);
  EXPECT_EQ(out.log_path, std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "s.jsonl"));
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core
