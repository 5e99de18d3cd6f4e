// The `/` menu's sessions mode end to end: the real program in tmux against
// the scripted provider on 127.0.0.1, in a temporary git project with a
// temporary home. "/resume" lists the project's other sessions; the typed
// words narrow them; Tab writes the id, Enter resumes; Ctrl+F pins and
// Ctrl+X twice deletes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "ai/message.h"
#include "core/peer/preamble.h"
#include "core/session/recorder.h"
#include "core/session/store.h"
#include "platform/files.h"
#include "support/anthropic_replies.h"
#include "support/http_server.h"
#include "support/screen_place.h"
#include "support/temp_home.h"
#include "support/tmux_run.h"
#include "support/ultra_marker.h"

namespace vx::cli {
namespace VX_UNITY_ID {

using test::have_tmux;
using test::TmuxRun;
using test::type_line;

// One conversation with an answer, then a fresh one: the first is the other
// session of the project. Gives the first one's log.
std::filesystem::path first_then_new(TmuxRun& t) {
  EXPECT_TRUE(t.wait_for([&] { return t.modes() == "111"; })) << t.screen();
  type_line(t, "remember the parser");
  EXPECT_TRUE(t.wait_for_text("First answer.")) << t.screen();
  const auto logs = test::session_log_files(t);
  EXPECT_EQ(logs.size(), 1u);
  type_line(t, "/new");
  EXPECT_TRUE(t.wait_for_text("the conversation has been started afresh: session")) << t.screen();
  return logs.empty() ? std::filesystem::path() : logs.front();
}

TEST(InteractiveMenuSessions, ResumeListsFiltersCompletesAndResumes) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.push(test::event_stream_answer(
      test::anthropic_reply({{test::ultra_done("First answer."), "", ""}})));
  server.push(test::event_stream_answer(
      test::anthropic_reply({{test::ultra_done("Back again."), "", ""}})));
  TmuxRun t(server.url("/v1/messages"), "--permission ask");
  const std::filesystem::path log = first_then_new(t);
  ASSERT_FALSE(log.empty());
  const std::string id = log.stem().string();

  type_line(t, "/resume");
  ASSERT_TRUE(t.wait_for_text("sessions of this directory · 1 of 1")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("› " + id + " 1 request")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("remember the parser → First answer.")) << t.screen();
  // Every typed word must stand in one of the session's texts.
  t.send_keys("-l 'PARSER nothing'");
  ASSERT_TRUE(t.wait_for([&] { return t.screen().find("› " + id) == std::string::npos; }))
      << t.screen();
  for (int i = 0; i < 8; ++i) t.send_keys("BSpace");
  ASSERT_TRUE(t.wait_for_text("› " + id + " 1 request")) << t.screen();

  t.send_keys("Tab");
  ASSERT_TRUE(t.wait_for_text("› /resume " + id)) << t.screen();
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("session " + id + ": 2 messages in the history")) << t.screen();
  type_line(t, "and now");
  ASSERT_TRUE(t.wait_for_text("Back again.")) << t.screen();
  // The resumed conversation goes on with the first one's words.
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_NE(server.requests()[1].body.find("remember the parser"), std::string::npos);
}

// The list typed "/resume " brought stays no longer than the session it was
// made for: after a fresh conversation the session just left is listed too.
TEST(InteractiveMenuSessions, ListFollowsEverySwitch) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.push(test::event_stream_answer(
      test::anthropic_reply({{test::ultra_done("First answer."), "", ""}})));
  server.push(test::event_stream_answer(
      test::anthropic_reply({{test::ultra_done("Second answer."), "", ""}})));
  TmuxRun t(server.url("/v1/messages"), "--permission ask");
  ASSERT_FALSE(first_then_new(t).empty());
  t.send_keys("-l '/resume '");
  ASSERT_TRUE(t.wait_for_text("sessions of this directory · 1 of 1")) << t.screen();
  t.send_keys("Escape");
  for (int i = 0; i < 8; ++i) t.send_keys("BSpace");
  ASSERT_TRUE(t.wait_for([&] {
    return t.screen().find("sessions of this directory") == std::string::npos;
  })) << t.screen();
  type_line(t, "tidy the imports");
  ASSERT_TRUE(t.wait_for_text("Second answer.")) << t.screen();
  type_line(t, "/new");
  ASSERT_TRUE(t.wait_for([&] {
    const std::string screen = t.screen();
    const std::string said = "started afresh: session";
    const size_t first = screen.find(said);
    return first != std::string::npos && screen.find(said, first + 1) != std::string::npos;
  })) << t.screen();
  t.send_keys("-l '/resume '");
  ASSERT_TRUE(t.wait_for_text("sessions of this directory · 2 of 2")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("tidy the imports")) << t.screen();
}

TEST(InteractiveMenuSessions, BareResumeOpensTheListToPinAndDelete) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.push(test::event_stream_answer(
      test::anthropic_reply({{test::ultra_done("First answer."), "", ""}})));
  server.push(test::event_stream_answer(
      test::anthropic_reply({{test::ultra_done("Second answer."), "", ""}})));
  TmuxRun t(server.url("/v1/messages"), "--permission ask");
  const std::filesystem::path log = first_then_new(t);
  ASSERT_FALSE(log.empty());
  const std::string id = log.stem().string();
  type_line(t, "tidy the imports");
  ASSERT_TRUE(t.wait_for_text("Second answer.")) << t.screen();
  std::filesystem::path second;
  for (const auto& l : test::session_log_files(t))
    if (l != log) second = l;
  ASSERT_FALSE(second.empty());
  type_line(t, "/new");
  ASSERT_TRUE(t.wait_for([&] {
    const std::string screen = t.screen();
    const std::string said = "started afresh: session";
    const size_t first = screen.find(said);
    return first != std::string::npos && screen.find(said, first + 1) != std::string::npos;
  })) << t.screen();

  type_line(t, "/resume");
  ASSERT_TRUE(t.wait_for_text("sessions of this directory · 2 of 2")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("› /resume")) << t.screen();
  // The first row is the newest: the second conversation.
  t.send_keys("Down");
  ASSERT_TRUE(t.wait_for_text("› " + id)) << t.screen();
  t.send_keys("C-f");
  ASSERT_TRUE(t.wait_for_text("pinned")) << t.screen();
  EXPECT_NE(test::read_file(log.parent_path() / "marks").find(id), std::string::npos);

  // Ctrl+X asks; any other key cancels and keeps the log.
  ASSERT_TRUE(t.wait_for_text("› " + id)) << t.screen();
  t.send_keys("C-x");
  ASSERT_TRUE(t.wait_for_text("[ cancel ]")) << t.screen();
  t.send_keys("Down");
  ASSERT_TRUE(test::gone(t, "[ cancel ]")) << t.screen();
  EXPECT_TRUE(std::filesystem::exists(log));
  // The key that cancelled did nothing else: the pinned row, first now, is
  // still the one chosen. The arming key again deletes; the list comes back
  // without the row.
  ASSERT_TRUE(t.wait_for_text("› " + id)) << t.screen();
  t.send_keys("C-x");
  ASSERT_TRUE(t.wait_for_text("[ cancel ]")) << t.screen();
  t.send_keys("C-x");
  ASSERT_TRUE(t.wait_for_text("sessions of this directory · 1 of 1")) << t.screen();
  EXPECT_FALSE(std::filesystem::exists(log));
  // Ctrl+X, then Left onto "delete" and Enter: the last one goes, the list
  // goes with it and the line offers the id's placeholder.
  t.send_keys("C-x");
  ASSERT_TRUE(t.wait_for_text("[ cancel ]")) << t.screen();
  t.send_keys("Left");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("there are no other sessions in this directory now")) << t.screen();
  EXPECT_FALSE(std::filesystem::exists(second));
  ASSERT_TRUE(test::gone(t, "sessions of this directory")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("ID")) << t.screen();
  // Enter on the bare line resumes nothing and finds no gone session.
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("there are no other sessions in this directory yet")) << t.screen();
  EXPECT_EQ(t.screen().find("there is no session"), std::string::npos) << t.screen();
}

// Fifty-two newer sessions beside a pinned one a day old: the list holds every
// one of them, its count true, and, first of all, the pinned one with "◆ " before
// its age.
TEST(InteractiveMenuSessions, APinnedSessionPastTheNewestFiftyComesFirst) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.push(test::event_stream_answer(
      test::anthropic_reply({{test::ultra_done("First answer."), "", ""}})));
  TmuxRun t(server.url("/v1/messages"), "--permission ask");
  const std::filesystem::path log = first_then_new(t);
  ASSERT_FALSE(log.empty());
  const std::string id = log.stem().string();
  const std::filesystem::path dir = log.parent_path();
  const auto now = std::filesystem::file_time_type::clock::now();
  for (int i = 0; i < 52; ++i) {
    const std::filesystem::path copy = dir / ("copy-" + std::to_string(100 + i) + ".jsonl");
    std::filesystem::copy_file(log, copy);
    std::filesystem::last_write_time(copy, now - std::chrono::minutes(10 + i));
  }
  const std::filesystem::path old = dir / "old-pinned.jsonl";
  std::filesystem::copy_file(log, old);
  std::filesystem::last_write_time(old, now - std::chrono::hours(26));
  test::write_file(dir / "marks", "old-pinned\t1\t\n");

  type_line(t, "/resume");
  ASSERT_TRUE(t.wait_for_text("sessions of this directory \xC2\xB7 54 of 54")) << t.screen();
  const std::string screen = t.screen();
  auto line_of = [&](const std::string& part) {
    const size_t at = screen.find(part);
    if (at == std::string::npos) return std::string();
    const size_t start = screen.rfind('\n', at) + 1;
    return screen.substr(start, screen.find('\n', at) - start);
  };
  EXPECT_TRUE(line_of("old-pinned").starts_with("› old-pinned")) << screen;
  // Each row: the count of requests, the model, the title, the answer, then
  // the age, which a cut of the long row leaves standing.
  EXPECT_NE(line_of("old-pinned").find("1 request \xC2\xB7 "), std::string::npos) << screen;
  EXPECT_NE(line_of("old-pinned").find(" \xC2\xB7 remember the parser"), std::string::npos)
      << screen;
  EXPECT_TRUE(line_of("old-pinned").ends_with(" \xC2\xB7 \xE2\x97\x86 1 d ago")) << screen;
  EXPECT_TRUE(line_of("copy-100").ends_with(" \xC2\xB7 10 min ago")) << screen;
  const size_t list = screen.find("sessions of this directory");
  EXPECT_LT(screen.find("old-pinned", list), screen.find(id, list)) << screen;
}

// A session whose only turn came from another session's letter holds no word
// of the person's: its row tells what it did, and its age.
TEST(InteractiveMenuSessions, ASessionALetterStartedShowsWhatItDidAndItsAge) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  TmuxRun t(server.url("/v1/messages"), "--permission ask");
  ASSERT_TRUE(t.wait_for([&] { return t.modes() == "111"; })) << t.screen();
  const std::string cwd = std::filesystem::canonical(t.project()).string();
  const std::filesystem::path dir = platform::sessions_dir(t.home().data_dir(), cwd);
  std::filesystem::create_directories(dir);
  core::session::SessionRecorder r = core::session::new_session_recorder(
      core::session::new_log_name(dir.string(), 1'700'000'000'000), cwd, "claude-x");
  std::vector<ai::Message> h(2);
  h[0].role = ai::Role::User;
  h[0].items.push_back(ai::ContentItem::make_text(
      std::string(core::kPeerMessageOpen) +
      "m-1 from peer-a (/elsewhere, branch main); answer with send_message to \"peer-a\", "
      "reply_to \"m-1\" if an answer is needed]\n  tidy the imports\n" +
      std::string(core::kPeerPreamble)));
  h[1].role = ai::Role::Assistant;
  h[1].items.push_back(ai::ContentItem::make_text("Imports tidied."));
  ASSERT_TRUE(core::session::recorder_append(r, h, h.size()));
  ASSERT_TRUE(core::session::finish_session(r));
  core::session::close_recorder(r);

  type_line(t, "/resume");
  ASSERT_TRUE(t.wait_for_text("sessions of this directory · 1 of 1")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("1 request · claude-x → Imports tidied. · just now")) << t.screen();
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
