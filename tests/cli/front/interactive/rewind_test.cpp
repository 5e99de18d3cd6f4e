// /rewind and a continued session's history, end to end: the model writes one
// file and edits another, /rewind lists the message, refuses numbers that
// name none, then goes back before it: the files as they were, the message
// in the input line, a head record in the log and a next request without the
// undone turns. A session of 200 messages continued with -c shows its tail,
// a letter from another session without its framing and an image whose bytes
// are gone. The real program in tmux against the scripted provider on
// 127.0.0.1, in a temporary project and home.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/peer/preamble.h"
#include "core/session/recorder.h"
#include "core/session/store.h"
#include "platform/files.h"
#include "support/anthropic_replies.h"
#include "support/http_server.h"
#include "support/temp_home.h"
#include "support/tmux_run.h"
#include "support/ultra_marker.h"

namespace vx::cli {
namespace VX_UNITY_ID {

using namespace std::chrono_literals;

using test::gone;
using test::have_tmux;
using test::quit;
using test::TmuxOptions;
using test::TmuxRun;
using test::type_line;

std::string env_of(const test::TempHome& home) {
  return test::home_env_words(home) + " NO_COLOR=1";
}

TEST(InteractiveRewind, GoesBackBeforeAMessageWithTheFilesTheModelWrote) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.push(test::event_stream_answer(test::anthropic_calls({
      {R"({"path":"new.txt","content":"fresh\n"})", "write", "toolu_w"},
      {R"({"path":"old.txt","old":"colour red","new":"colour blue"})", "edit", "toolu_e"},
  })));
  server.push(
      test::event_stream_answer(test::anthropic_reply({{test::ultra_done("Both done."), "", ""}})));
  server.push(
      test::event_stream_answer(test::anthropic_reply({{test::ultra_done("Once more."), "", ""}})));
  // The sidebar shows what git says of the checkout.
  TmuxOptions options;
  options.settings = "sidebar = \"on\"\n";
  TmuxRun t(server.url("/v1/messages"), "--permission yolo", "NO_COLOR=1", options);
  test::write_file(t.project() / "old.txt", "colour red\n");
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();

  type_line(t, "make the files");
  ASSERT_TRUE(t.wait_for_text("Both done.", 30s)) << t.screen();
  ASSERT_TRUE(t.wait_for_text("2 untracked", 30s)) << t.screen();
  ASSERT_EQ(test::read_file(t.project() / "old.txt"), "colour blue\n");
  ASSERT_TRUE(std::filesystem::exists(t.project() / "new.txt"));

  // The points are a list to choose from; Esc leaves it.
  type_line(t, "/rewind");
  ASSERT_TRUE(t.wait_for_text("back to before a message of yours", 30s)) << t.screen();
  EXPECT_TRUE(t.wait_for_text("▸ /rewind 1 — make the files · puts back 2 files")) << t.screen();
  t.send_keys("Escape");
  ASSERT_TRUE(test::gone(t, "back to before a message of yours")) << t.screen();
  // No message is numbered 0, and a word is no number: the usage says what is.
  // A number past the messages is the list's to refuse.
  const std::string usage =
      "`/rewind` — your messages to go back to · `/rewind N` — before message N";
  const auto usages = [&] {
    const std::string screen = t.screen();
    std::size_t n = 0;
    for (std::size_t at = screen.find(usage); at != std::string::npos;
         at = screen.find(usage, at + 1))
      ++n;
    return n;
  };
  // A number that names no message, 0 among them, is refused by name; a
  // word that is no number gets the usage.
  for (std::string_view n : {"0", "2", "99999999999999999999999"}) {
    type_line(t, "/rewind " + std::string(n));
    EXPECT_TRUE(t.wait_for_text(
        "rewind: there is no message " + std::string(n) + " of yours; `/rewind` — the list", 30s))
        << t.screen();
  }
  type_line(t, "/rewind abc");
  EXPECT_TRUE(t.wait_for([&] { return usages() == 1; }, 30s)) << t.screen();
  EXPECT_TRUE(std::filesystem::exists(t.project() / "new.txt")) << "a refusal changes nothing";

  // Esc Esc on the empty line offers the same list; Enter goes back. The two
  // are sent apart: bytes ESC ESC in one read are a single Alt+Esc.
  test::press_escape(t);
  t.send_keys("Escape");
  ASSERT_TRUE(t.wait_for_text("▸ /rewind 1 — make the files · puts back 2 files", 30s))
      << t.screen();
  t.send_keys("Enter");
  ASSERT_TRUE(
      t.wait_for_text("back to before your message 1: restored old.txt; removed new.txt "
                      "· what bash changed stays as it is",
                      30s))
      << t.screen();
  EXPECT_EQ(test::read_file(t.project() / "old.txt"), "colour red\n");
  EXPECT_FALSE(std::filesystem::exists(t.project() / "new.txt"));
  EXPECT_TRUE(t.wait_for_text("› make the files")) << t.screen();
  EXPECT_NE(t.session_logs().find(R"("kind":"head")"), std::string::npos) << t.session_logs();
  // The undone turn's rows leave the screen, and git is asked again.
  EXPECT_TRUE(gone(t, "Both done.")) << t.screen();
  EXPECT_TRUE(t.wait_for_text("1 untracked", 30s)) << t.screen();

  // Sent again: the request holds the message once and nothing of the turn
  // that was undone.
  t.send_keys("Enter");
  ASSERT_TRUE(server.wait_for_requests(3, 30s));
  const std::string body = server.requests()[2].body;
  EXPECT_NE(body.find("make the files"), std::string::npos) << body;
  EXPECT_EQ(body.find("toolu_w"), std::string::npos) << body;
  EXPECT_EQ(body.find("Both done."), std::string::npos) << body;
  ASSERT_TRUE(t.wait_for_text("Once more.", 30s)) << t.screen();
  quit(t);
}

ai::Message text_message(ai::Role role, std::string text) {
  ai::Message m;
  m.role = role;
  m.items.push_back(ai::ContentItem::make_text(std::move(text)));
  return m;
}

// 200 messages: the person's and the answers in turn; near the end a letter
// from another session and a message with an image whose bytes were not kept.
std::vector<ai::Message> long_history() {
  std::vector<ai::Message> h;
  for (int i = 0; i < 100; ++i) {
    std::string ask = "question " + std::to_string(i);
    if (i == 97) {
      ask = std::string(core::kPeerMessageOpen) +
            "m-1 from peer-a (/elsewhere, branch main); answer with send_message to \"peer-a\", "
            "reply_to \"m-1\" if an answer is needed]\n  hello from the other side\n    indented "
            "twice\n" +
            std::string(core::kPeerPreamble);
    }
    h.push_back(text_message(ai::Role::User, ask));
    if (i == 98) {
      ai::ContentItem image;
      image.kind = ai::ItemKind::Image;
      image.flag = static_cast<uint8_t>(ai::MediaKind::Png);
      image.name = "shot.png";
      image.width = 4;
      image.height = 3;
      image.size = 120;
      h.back().items.insert(h.back().items.begin(), image);
    }
    h.push_back(text_message(ai::Role::Assistant, "answer " + std::to_string(i)));
  }
  return h;
}

// A continued session on a screen of its own comes back whole: its first
// message is there above the rest.
TEST(InteractiveRewind, AContinuedLongSessionShowsItWholeWithLettersAndLostImages) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  std::unique_ptr<TmuxRun> first =
      std::make_unique<TmuxRun>(server.url("/v1/messages"), "--permission yolo", "NO_COLOR=1");
  ASSERT_TRUE(first->wait_for_text("· ready")) << first->screen();
  quit(*first);
  const std::filesystem::path project = first->project();
  const std::string cwd = std::filesystem::canonical(project).string();
  const std::filesystem::path dir = platform::sessions_dir(first->home().data_dir(), cwd);
  {
    std::filesystem::create_directories(dir);
    core::session::SessionRecorder r = core::session::new_session_recorder(
        core::session::new_log_name(dir.string(), 1'700'000'000'000), cwd, "claude-x");
    const std::vector<ai::Message> h = long_history();
    ASSERT_TRUE(core::session::recorder_append(r, h, h.size()));
    ASSERT_TRUE(core::session::finish_session(r));
    core::session::close_recorder(r);
  }

  TmuxOptions options;
  options.directory = project;
  options.settings.clear();
  TmuxRun again(server.url("/v1/messages"), "--permission yolo -c", env_of(first->home()), options);
  ASSERT_TRUE(again.wait_for_text(": 200 messages in the history", 30s)) << again.screen();
  const std::string screen = again.screen();
  EXPECT_EQ(screen.find("the last"), std::string::npos) << screen;
  EXPECT_NE(screen.find("✉ peer-a"), std::string::npos) << screen;
  EXPECT_NE(screen.find("  hello from the other side"), std::string::npos) << screen;
  EXPECT_NE(screen.find("    indented twice"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("This came from another agent session"), std::string::npos) << screen;
  EXPECT_NE(screen.find("▤ shot.png ("), std::string::npos) << screen;
  EXPECT_NE(screen.find(") — not kept"), std::string::npos) << screen;
  EXPECT_NE(screen.find("answer 99"), std::string::npos) << screen;
  for (int i = 0; i < 80; ++i) again.send_keys("PageUp");
  EXPECT_TRUE(again.wait_for_text("question 0\n")) << again.screen();
  again.send_keys("C-End");
  quit(again);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
