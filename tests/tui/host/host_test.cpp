// The host side of the interactive session: what the worker's events become
// on the interface channel, the engine's questions put on the screen and
// answered there, and the loop's actions on the worker and the running turn.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>

#include "platform/clock.h"
#include "platform/env.h"
#include "platform/unique_fd.h"
#include "tui/host/session_loop.h"
#include "tui/host/turn_sink.h"

namespace vx::tui {
namespace VX_UNITY_ID {

core::UiEvent progress(core::TurnEventKind kind, std::string text = {}) {
  core::UiEvent e;
  e.kind = core::UiEvent::Kind::TurnProgress;
  e.event = core::TurnEvent::notice(kind, std::move(text));
  return e;
}

TEST(TurnSinkTest, WorkerEventsBecomeInterfaceEventsByMeaning) {
  // Fold events keep their own kinds: they never read as a turn's start.
  for (auto kind : {core::TurnEventKind::Text, core::TurnEventKind::FoldStart,
                    core::TurnEventKind::FoldProgress, core::TurnEventKind::FoldUsage,
                    core::TurnEventKind::FoldRecord}) {
    auto e = ui_event_of(progress(kind, "x"), 0);
    ASSERT_TRUE(e && std::holds_alternative<TurnProgress>(*e));
    EXPECT_EQ(std::get<TurnProgress>(*e).event.kind, kind);
  }
  // A log record's view of the history is the turn's own: it never crosses.
  std::vector<ai::Message> history(1);
  core::UiEvent record = progress(core::TurnEventKind::LogRecord);
  record.event.history = &history;
  EXPECT_EQ(std::get<TurnProgress>(*ui_event_of(std::move(record), 0)).event.history, nullptr);

  core::UiEvent wait = progress(core::TurnEventKind::Wait, "usage limit reached");
  wait.wait_until_ms = 5'000;
  wait.usage_limit = true;
  const auto waited = std::get<TurnProgress>(*ui_event_of(std::move(wait), 3'000)).event;
  EXPECT_EQ(waited.wait_ms, 2'000u);
  EXPECT_TRUE(waited.failed);

  // The goal's round after the turn names its phase; the goal itself is not touched.
  for (const auto& [word, phase] :
       {std::pair{"judging", kGoalJudging}, std::pair{"checking", kGoalChecking}}) {
    core::UiEvent round;
    round.kind = core::UiEvent::Kind::SessionState;
    round.state_kind = core::SessionStateKind::Phase;
    round.text = word;
    const auto update = std::get<GoalUpdate>(*ui_event_of(std::move(round), 0));
    EXPECT_EQ(update.phase, phase) << word;
    EXPECT_FALSE(update.goal) << word;
  }

  EXPECT_EQ(
      std::get<Notice>(
          *ui_event_of(
              core::UiEvent::notice(core::UiEvent::Kind::AccountSwitched, "accounts: a → b"), 0))
          .text,
      "accounts: a → b");
  EXPECT_FALSE(ui_event_of(core::UiEvent::notice(core::UiEvent::Kind::Notice, ""), 0));
  core::UiEvent figures;
  figures.kind = core::UiEvent::Kind::ContextFigures;
  EXPECT_FALSE(ui_event_of(std::move(figures), 0));

  core::UiEvent finished;
  finished.kind = core::UiEvent::Kind::TurnFinished;
  finished.finished = core::FinishedTurn{};
  finished.finished->answer = "42";
  EXPECT_EQ(std::get<TurnCompleted>(*ui_event_of(std::move(finished), 0)).finished.answer, "42");
  core::UiEvent failed;
  failed.kind = core::UiEvent::Kind::TurnFailed;
  failed.failure = "error: the key was not accepted";
  failed.error_class = core::ProviderErrorClass::Auth;
  const auto f = std::get<TurnFailed>(*ui_event_of(std::move(failed), 0));
  EXPECT_EQ(f.error, "error: the key was not accepted");
  EXPECT_EQ(f.error_class, core::ProviderErrorClass::Auth);
}

UiEvent text_piece(core::TurnEventKind kind, std::string text, std::string id = {}) {
  TurnProgress p;
  p.event = core::TurnEvent::notice(kind, std::move(text));
  p.event.id = std::move(id);
  return p;
}

// Text pieces queued behind the one the screen takes join it; nothing is lost or moved past
// another kind of event, while a worker sends faster than the screen takes.
TEST(SessionLoopTest, QueuedTextPiecesJoinWithoutLosingOrReorderingEvents) {
  auto ui = std::make_shared<UiEvents>();
  constexpr int kPieces = 20'000;
  std::string sent;
  std::thread worker([&] {
    for (int i = 0; i < kPieces; ++i) {
      const std::string piece = std::to_string(i) + ",";
      sent += piece;
      (void)ui->send(text_piece(core::TurnEventKind::Text, piece));
      // Every thousandth piece a tool starts: it stays between the text before and after it.
      if (i % 1000 == 999)
        (void)ui->send(text_piece(core::TurnEventKind::ToolStart, std::to_string(i)));
    }
    (void)ui->send(text_piece(core::TurnEventKind::Text, "inner", "call-1"));
    ui->close();
  });
  std::string text;
  std::vector<std::string> marks;
  std::size_t events = 0;
  std::optional<UiEvent> held;
  for (;;) {
    std::optional<UiEvent> e = held ? std::exchange(held, std::nullopt) : ui->recv();
    if (!e) break;
    join_queued_text(*ui, *e, held);
    ++events;
    auto& p = std::get<TurnProgress>(*e).event;
    if (p.kind == core::TurnEventKind::ToolStart) {
      // The text before the tool is all here, and none after it.
      EXPECT_TRUE(text.ends_with("," + p.text + ",")) << p.text;
      marks.push_back(p.text);
    } else if (!p.id.empty()) {
      EXPECT_EQ(p.text, "inner") << "a piece of another call's text joined the answer's";
    } else {
      text += p.text;
    }
    if (events % 64 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  worker.join();
  EXPECT_EQ(text, sent);
  EXPECT_EQ(marks.size(), static_cast<std::size_t>(kPieces / 1000));
  EXPECT_LT(events, static_cast<std::size_t>(kPieces)) << "no pieces were joined";
}

// The worker's pieces fold into the text still queued before the screen takes it: a fast
// answer is a few events, thinking and answer stay apart, a tool's row stays between the
// text before and after it, and the queue stays within its bound. The screen waits
// patiently at times, as it does while a frame is due: the pieces sent meanwhile are
// taken when it wakes.
TEST(TurnSinkTest, StreamedPiecesFoldWhileQueuedWithinTheBound) {
  auto ui = std::make_shared<UiEvents>(8);
  InterfaceLink link(ui, platform::system_clock());
  constexpr int kPieces = 20'000;
  std::string sent;
  const std::vector<ai::Message> history(1);
  const auto turn_event = [&](core::TurnEventKind kind, std::string text) {
    core::TurnEvent e = core::TurnEvent::notice(kind, std::move(text));
    e.history = &history;  // the turn's own, gone after the call
    return link.send_turn_event(e);
  };
  std::thread worker([&] {
    EXPECT_TRUE(turn_event(core::TurnEventKind::Thinking, "hm"));
    EXPECT_TRUE(turn_event(core::TurnEventKind::Thinking, "m"));
    for (int i = 0; i < kPieces; ++i) {
      const std::string piece = std::to_string(i) + ",";
      sent += piece;
      EXPECT_TRUE(turn_event(core::TurnEventKind::Text, piece));
      if (i % 1000 == 999) {
        EXPECT_TRUE(turn_event(core::TurnEventKind::ToolStart, std::to_string(i)));
      }
    }
    ui->close();
  });
  std::string thinking, text;
  std::size_t events = 0, marks = 0;
  for (;;) {
    auto e = events % 2 ? ui->recv_patient_for(std::chrono::microseconds(500)) : ui->recv();
    if (!e) {
      if (ui->closed() && ui->size() == 0) break;
      continue;
    }
    EXPECT_LE(ui->size(), 8u);
    ++events;
    const auto& p = std::get<TurnProgress>(*e).event;
    EXPECT_EQ(p.history, nullptr);
    if (p.kind == core::TurnEventKind::Thinking) {
      EXPECT_TRUE(text.empty()) << "thinking came after the answer began";
      thinking += p.text;
    } else if (p.kind == core::TurnEventKind::ToolStart) {
      EXPECT_TRUE(text.ends_with("," + p.text + ",")) << p.text;
      ++marks;
    } else {
      text += p.text;
    }
    if (events % 8 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  worker.join();
  EXPECT_EQ(thinking, "hmm");
  EXPECT_EQ(text, sent);
  EXPECT_EQ(marks, static_cast<std::size_t>(kPieces / 1000));
  EXPECT_LT(events, static_cast<std::size_t>(kPieces)) << "no piece was folded";
}

TEST(TurnSinkTest, AClosedInterfaceStopsTheWorkerAndRefusesItsQuestions) {
  auto ui = std::make_shared<UiEvents>();
  InterfaceLink link(ui, platform::system_clock());
  EXPECT_TRUE(link.send(progress(core::TurnEventKind::Text, "hi")));
  ui->close();
  EXPECT_FALSE(link.send(progress(core::TurnEventKind::Text, "hi")));
  InterfacePermissionAsker asker(ui);
  EXPECT_EQ(asker.ask({}).kind, core::permit::PermissionAnswer::Kind::Unanswered);
  InterfaceQuestionAsker questions(ui);
  EXPECT_EQ(questions.ask({}, nullptr).kind, core::AskOutcomeKind::Nobody);
}

// The asking thread blocks until the interface answers on the request's own
// channel; a prompt dropped unanswered refuses the call.
TEST(TurnSinkTest, ThePermissionPromptIsAnsweredOnTheScreen) {
  auto ui = std::make_shared<UiEvents>();
  InterfacePermissionAsker asker(ui);
  for (bool answered : {true, false}) {
    std::thread screen([&] {
      auto e = ui->recv();
      ASSERT_TRUE(e && std::holds_alternative<Consent>(*e));
      auto& request = std::get<Consent>(*e).request;
      EXPECT_EQ(request.ask.tool, "bash");
      if (answered)
        request.reply->send({core::permit::PermissionAnswer::Kind::AllowOnce, ""});
      else
        request.reply->close();
    });
    core::permit::PermissionAsk ask;
    ask.tool = "bash";
    EXPECT_EQ(asker.ask(ask).kind, answered ? core::permit::PermissionAnswer::Kind::AllowOnce
                                            : core::permit::PermissionAnswer::Kind::Unanswered);
    screen.join();
  }
}

TEST(TurnSinkTest, AQuestionLeftOpenEndsWithTheCancelledTurn) {
  auto ui = std::make_shared<UiEvents>();
  InterfaceQuestionAsker asker(ui);
  std::atomic<bool> cancelled = false;
  std::thread turn_stops([&] {
    auto e = ui->recv();
    ASSERT_TRUE(e && std::holds_alternative<QuestionAsked>(*e));
    cancelled = true;
  });
  const auto outcome = asker.ask({core::Question{}}, [&] { return cancelled.load(); });
  turn_stops.join();
  EXPECT_EQ(outcome.kind, core::AskOutcomeKind::Cancelled);
}

struct Loop {
  App app = new_app(AppOptions{}, platform::PairListEnv(std::vector<platform::EnvPair>{}));
  std::shared_ptr<UiEvents> ui = std::make_shared<UiEvents>();
  std::shared_ptr<core::WorkerCommands> worker = std::make_shared<core::WorkerCommands>();
  platform::CancelFlag cancel;
  std::shared_ptr<core::TurnQueue> steering = std::make_shared<core::TurnQueue>();
  // Frames go nowhere.
  platform::UniqueFd screen{::open("/dev/null", O_WRONLY | O_CLOEXEC)};
  SessionLoop loop{app, ui, worker, cancel, steering, screen.get()};
};

TEST(SessionLoopTest, ActionsReachTheWorkerTheTurnAndTheSteeringBox) {
  Loop l;
  core::TurnRequest request;
  request.text = "hi";
  EXPECT_TRUE(perform_app_action(l.loop, ActStartTurn{request}));
  auto sent = l.worker->try_recv();
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->kind, core::WorkerCommandKind::Turn);
  EXPECT_EQ(sent->turn->text, "hi");

  EXPECT_TRUE(perform_app_action(l.loop, ActSteer{"and the tests too"}));
  EXPECT_EQ(l.steering->texts, std::vector<std::string>{"and the tests too"});
  EXPECT_TRUE(perform_app_action(l.loop, ActStopTurn{}));
  EXPECT_TRUE(l.cancel.is_set());
  EXPECT_TRUE(perform_app_action(l.loop, ActNothing{}));
  EXPECT_FALSE(l.worker->try_recv());

  l.worker->close();  // the worker is gone
  EXPECT_FALSE(perform_app_action(l.loop, ActStartTurn{request}));
}

// A stop left from the last turn is dropped as the next turn goes out; one
// given after it (Enter and Ctrl+C in one read) stays for the worker to see.
TEST(SessionLoopTest, AStopIsTheTurnsThatWasSentBeforeIt) {
  Loop l;
  core::TurnRequest request;
  request.text = "hi";
  l.cancel.set();  // the last turn's
  ASSERT_TRUE(perform_app_action(l.loop, ActStartTurn{request}));
  EXPECT_FALSE(l.cancel.is_set());
  ASSERT_TRUE(perform_app_action(l.loop, ActStopTurn{}));
  EXPECT_TRUE(l.cancel.is_set());
  auto sent = l.worker->try_recv();
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->kind, core::WorkerCommandKind::Turn);

  // An advisor asked after the stopped turn is not taken off by its stop; one
  // asked while a turn runs keeps that turn's.
  auto ask = [] {
    return ActWorker{
        core::WorkerCommand::of(core::WorkerCommandKind::AskAdvice, core::AdviceRequest{})};
  };
  ASSERT_TRUE(perform_app_action(l.loop, ask()));
  EXPECT_FALSE(l.cancel.is_set());
  l.cancel.set();
  l.app.turn.run_state = RunState::Working;
  ASSERT_TRUE(perform_app_action(l.loop, ask()));
  EXPECT_TRUE(l.cancel.is_set());
}

TEST(SessionLoopTest, TheTerminalsEndIsAQuitAndATurnsEndDropsLateSteering) {
  Loop l;
  {
    std::lock_guard lock(l.steering->mu);
    l.steering->texts.push_back("too late");
  }
  l.ui->send(TurnCompleted{});
  l.ui->send(InputBytes{});  // the terminal's input ended
  l.ui->send(Notice{"never handled"});
  ASSERT_TRUE(run_session_loop(l.loop));
  EXPECT_TRUE(l.steering->texts.empty());
  auto ready = l.worker->try_recv();
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->kind, core::WorkerCommandKind::InterfaceReady);
  EXPECT_TRUE(l.ui->try_recv().has_value());
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
