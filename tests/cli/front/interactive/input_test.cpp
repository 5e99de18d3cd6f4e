// The input box end to end: the real program in tmux on a 100×30 window,
// against the scripted provider on 127.0.0.1. Folded pastes reach the model
// and the session log whole, Ctrl+R recalls earlier requests letter case
// aside, Up recalls an earlier session's, and pasted image paths become
// chips that go with the message.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/anthropic_replies.h"
#include "support/http_server.h"
#include "support/media_files.h"
#include "support/temp_home.h"
#include "support/tmux_run.h"
#include "support/ultra_marker.h"

namespace vx::cli {
namespace VX_UNITY_ID {

using namespace std::chrono_literals;

using test::have_tmux;
using test::TmuxRun;

test::TmuxOptions small_window() {
  test::TmuxOptions o;
  o.columns = 100;
  o.rows = 30;
  return o;
}

void paste(const TmuxRun& t, const std::string& text) {
  test::paste_text(t, text);
}

void answer(test::ScriptedHttpServer& server, const std::string& text) {
  server.push(test::event_stream_answer(test::anthropic_reply({{test::ultra_done(text), "", ""}})));
}

bool started(const TmuxRun& t) {
  return t.wait_for([&] { return t.modes() == "111"; });
}

// Whether a screen row starts with the text (after the row's own blanks are
// kept: the recall list indents its rows by two).
bool has_row(const std::string& screen, const std::string& start) {
  return screen.starts_with(start) || screen.find("\n" + start) != std::string::npos;
}

void clear_and_quit(const TmuxRun& t) {
  t.send_keys("C-c");
  t.send_keys("C-d");
  EXPECT_TRUE(t.wait_for([&] { return t.ended(); })) << t.screen();
  EXPECT_EQ(t.file("status"), "0\n") << t.file("stderr");
}

TEST(InteractiveInput, PastesFoldAndReachTheModelAndTheLogWhole) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  answer(server, "Two hundred lines read.");
  TmuxRun t(server.url("/v1/messages"), "--permission ask", "", small_window());
  ASSERT_TRUE(started(t)) << t.screen();

  std::string two_hundred;
  for (int i = 1; i <= 200; ++i) two_hundred += "pasted line " + std::to_string(i) + "\n";
  paste(t, two_hundred);
  ASSERT_TRUE(t.wait_for_text("[paste #1 · 200 lines]")) << t.screen();
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("Two hundred lines read.")) << t.screen();
  ASSERT_TRUE(server.wait_for_requests(1));
  EXPECT_NE(server.requests()[0].body.find("pasted line 200"), std::string::npos);
  // Every line in the session log, read by jq.
  ASSERT_TRUE(
      t.wait_for([&] { return t.session_logs().find("pasted line 200") != std::string::npos; }));
  test::write_file(t.home().root() / "all.jsonl", t.session_logs());
  const auto distinct = test::run_command(
      "jq -r '.. | strings' " + test::shell_quoted((t.home().root() / "all.jsonl").string()) +
      " | grep -o '^pasted line [0-9]*$' | sort -u | wc -l");
  EXPECT_EQ(distinct.out, "200\n");

  paste(t, std::string(1000, 'z'));
  ASSERT_TRUE(t.wait_for_text("[paste #1 · 1000 chars]")) << t.screen();
  t.send_keys("C-u");
  paste(t, "short 1\nshort 2\nshort 3\nshort 4\nshort 5\nshort 6\nshort 7");
  ASSERT_TRUE(t.wait_for_text("short 7")) << t.screen();
  const std::string screen = t.screen();
  EXPECT_TRUE(has_row(screen, "› short 1")) << screen;
  EXPECT_EQ(screen.find("[paste #"), std::string::npos) << screen;
  clear_and_quit(t);
}

// A message longer than the width is folded at its spaces behind the bar:
// every row of it starts with "▌ " and is bold, so a person sees where it ends.
TEST(InteractiveInput, ALongMessageWearsItsBarOnEveryRow) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  server.push(
      test::event_stream_answer(test::anthropic_reply({{test::ultra_done("Noted."), "", ""}})));
  TmuxRun t(server.url("/v1/messages"), "--permission ask", "", small_window());
  ASSERT_TRUE(t.wait_for_text("\u203a")) << t.screen();
  std::string message;
  for (int i = 10; i < 60; ++i)
    message += (message.empty() ? "" : " ") + ("said" + std::to_string(i));
  t.send_keys("-l " + test::shell_quoted(message));
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("Noted.")) << t.screen();
  const std::string plain = t.screen();
  const std::string styled = t.screen(true);
  std::vector<std::string> rows;
  for (std::size_t at = 0; at < plain.size();) {
    const std::size_t end = plain.find('\n', at);
    rows.push_back(plain.substr(at, end - at));
    at = end == std::string::npos ? plain.size() : end + 1;
  }
  std::size_t message_rows = 0;
  for (const std::string& row : rows) {
    if (row.find("said") == std::string::npos) continue;
    ++message_rows;
    EXPECT_TRUE(row.starts_with("\u258c said")) << "a row without its bar:\n" << plain;
  }
  EXPECT_GE(message_rows, 4u) << plain;
  // Bold from the first word of the message to its last, on every row.
  for (const std::string word : {"said10", "said59"}) {
    const std::size_t at = styled.find(word);
    ASSERT_NE(at, std::string::npos) << styled;
    const std::size_t row_start = styled.rfind('\n', at) + 1;
    EXPECT_NE(styled.substr(row_start, at - row_start).find("\x1b[1m"), std::string::npos)
        << word << " is not bold:\n"
        << styled;
  }
  test::quit(t);
}

TEST(InteractiveInput, CtrlRRecallsEarlierRequests) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  const std::vector<std::pair<std::string, std::string>> turns = {{"alpha one", "First answer."},
                                                                  {"Beta two", "Second answer."},
                                                                  {"привет мир", "Third answer."}};
  for (const auto& [prompt, reply] : turns) answer(server, reply);
  TmuxRun t(server.url("/v1/messages"), "--permission ask", "", small_window());
  ASSERT_TRUE(started(t)) << t.screen();
  for (const auto& [prompt, reply] : turns) {
    t.send_keys("-l " + test::shell_quoted(prompt));
    t.send_keys("Enter");
    ASSERT_TRUE(t.wait_for_text(reply)) << t.screen();
  }

  t.send_keys("C-r");
  ASSERT_TRUE(t.wait_for_text("⌕")) << t.screen();
  t.send_keys("-l BETA");
  ASSERT_TRUE(t.wait_for_text("⌕ BETA")) << t.screen();
  std::string screen = t.screen();
  EXPECT_TRUE(has_row(screen, "› Beta two")) << screen;
  EXPECT_FALSE(has_row(screen, "  alpha one") || has_row(screen, "› alpha one")) << screen;
  EXPECT_FALSE(has_row(screen, "  привет мир") || has_row(screen, "› привет мир")) << screen;
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for([&] { return t.screen().find("⌕") == std::string::npos; }));
  EXPECT_TRUE(has_row(t.screen(), "› Beta two")) << t.screen();

  t.send_keys("C-u");
  t.send_keys("C-r");
  t.send_keys("-l ПРИВЕТ");
  ASSERT_TRUE(t.wait_for_text("⌕ ПРИВЕТ")) << t.screen();
  EXPECT_TRUE(has_row(t.screen(), "› привет мир")) << t.screen();
  t.send_keys("Escape");
  std::this_thread::sleep_for(100ms);  // a lone Esc becomes the key after 50 ms
  ASSERT_TRUE(t.wait_for([&] { return t.screen().find("⌕") == std::string::npos; })) << t.screen();
  clear_and_quit(t);
}

// A new session of the project recalls with Up what the person sent in an
// earlier one, newest first.
TEST(InteractiveInput, UpRecallsTheRequestsOfAnEarlierSession) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  answer(server, "First answer.");
  answer(server, "Second answer.");
  TmuxRun first(server.url("/v1/messages"), "--permission ask", "", small_window());
  ASSERT_TRUE(started(first)) << first.screen();
  for (const char* prompt : {"alpha one", "beta two"}) {
    first.send_keys("-l " + test::shell_quoted(prompt));
    first.send_keys("Enter");
  }
  ASSERT_TRUE(first.wait_for_text("Second answer.")) << first.screen();
  test::quit(first);
  ASSERT_TRUE(first.ended());

  test::TmuxOptions options = small_window();
  options.directory = first.project();
  TmuxRun t(server.url("/v1/messages"), "--permission ask", test::home_env_words(first.home()),
            options);
  ASSERT_TRUE(started(t)) << t.screen();
  ASSERT_TRUE(t.wait_for_text("· ready")) << t.screen();
  // The earlier requests come from the session's worker after the first
  // frame: an Up before them finds nothing and leaves the line empty.
  ASSERT_TRUE(t.wait_for([&] {
    const std::string screen = t.screen();
    if (has_row(screen, "› beta two")) return true;
    if (has_row(screen, "›\n")) t.send_keys("Up");
    std::this_thread::sleep_for(200ms);
    return false;
  })) << t.screen();
  t.send_keys("Up");
  ASSERT_TRUE(t.wait_for([&] { return has_row(t.screen(), "› alpha one"); })) << t.screen();
  clear_and_quit(t);
}

// Alt+V reads the clipboard's image through the clipboard program the display has (here a
// stand-in xclip) and attaches it like a pasted path.
TEST(InteractiveInput, AltVAttachesTheClipboardsImage) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  answer(server, "A pixel from the clipboard.");
  TmuxRun t(server.url("/v1/messages"), "--permission ask", "DISPLAY=:0 PATH=\"$HOME/bin:$PATH\"",
            small_window());
  ASSERT_TRUE(started(t)) << t.screen();
  const auto bin = t.home().home() / "bin";
  test::write_file(t.home().root() / "pixel.png", test::png_1x1());
  test::write_file(
      bin / "xclip",
      "#!/bin/sh\ncat " + test::shell_quoted((t.home().root() / "pixel.png").string()) + "\n");
  std::filesystem::permissions(bin / "xclip", std::filesystem::perms::owner_all);
  t.send_keys("M-v");
  ASSERT_TRUE(t.wait_for_text("-clip-1.png · image 1×1 · 67 B")) << t.screen();
  t.send_keys("-l 'what is it?'");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("A pixel from the clipboard.")) << t.screen();
  ASSERT_TRUE(server.wait_for_requests(1));
  const std::string body = server.requests()[0].body;
  EXPECT_NE(body.find("\"media_type\":\"image/png\""), std::string::npos) << body;
  clear_and_quit(t);
}

TEST(InteractiveInput, PastedImagePathsBecomeChipsThatGoWithTheMessage) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  answer(server, "A single pixel.");
  TmuxRun t(server.url("/v1/messages"), "--permission ask", "", small_window());
  const auto dir = t.home().root() / "pictures";
  test::write_file(dir / "a b.png", test::png_1x1());
  test::write_file(dir / "notes.txt", "plain words\n");
  ASSERT_TRUE(started(t)) << t.screen();

  paste(t, "'" + (dir / "a b.png").string() + "'");
  ASSERT_TRUE(t.wait_for_text("▤ a b.png · image 1×1 · 67 B")) << t.screen();
  t.send_keys("-l 'what is it?'");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("A single pixel.")) << t.screen();
  ASSERT_TRUE(server.wait_for_requests(1));
  const std::string body = server.requests()[0].body;
  EXPECT_NE(body.find("\"media_type\":\"image/png\""), std::string::npos) << body;
  EXPECT_NE(body.find("iVBORw0KGgo"), std::string::npos) << body;  // the PNG, in base64
  EXPECT_EQ(t.screen().find("▤ a b.png"), std::string::npos) << "the chip went with the message";

  // A text file's path is text for the line.
  paste(t, (dir / "notes.txt").string());
  ASSERT_TRUE(t.wait_for_text("notes.txt")) << t.screen();
  EXPECT_EQ(t.screen().find("▤"), std::string::npos) << t.screen();
  t.send_keys("C-u");

  // Twenty chips at most: the 21st is refused with a notice.
  std::string twenty;
  for (int i = 1; i <= 21; ++i) {
    test::write_file(dir / (std::to_string(i) + ".png"), test::png_1x1());
    if (i <= 20) twenty += "'" + (dir / (std::to_string(i) + ".png")).string() + "' ";
  }
  paste(t, twenty);
  ASSERT_TRUE(t.wait_for_text("▤ 20.png")) << t.screen();
  paste(t, (dir / "21.png").string());
  ASSERT_TRUE(t.wait_for_text("there are already 20 attachments — no more can go on one message"))
      << t.screen();
  EXPECT_EQ(t.screen().find("▤ 21.png"), std::string::npos) << t.screen();
  clear_and_quit(t);
}

// A typed `@pic.png` goes with the message as an image, as it does with `-p`;
// `/attach` refuses a text file as `-a` does, before anything is sent.
TEST(InteractiveInput, ATypedImageMentionGoesAsAnImageAndAttachRefusesText) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  answer(server, "A single pixel.");
  TmuxRun t(server.url("/v1/messages"), "--permission ask", "", small_window());
  test::write_file(t.project() / "pic.png", test::png_1x1());
  test::write_file(t.project() / "notes.txt", "plain words\n");
  ASSERT_TRUE(started(t)) << t.screen();

  t.send_keys("-l '/attach notes.txt'");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("notes.txt: this is text — no need to attach it")) << t.screen();
  EXPECT_EQ(t.screen().find("▤ notes.txt"), std::string::npos) << t.screen();

  t.send_keys("-l 'what is on @pic.png'");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("A single pixel.")) << t.screen();
  ASSERT_TRUE(server.wait_for_requests(1));
  ASSERT_EQ(server.requests().size(), 1u);
  const std::string body = server.requests()[0].body;
  EXPECT_NE(body.find("\"media_type\":\"image/png\""), std::string::npos) << body;
  EXPECT_NE(body.find("iVBORw0KGgo"), std::string::npos) << body;  // the PNG, in base64
  EXPECT_EQ(body.find("plain words"), std::string::npos) << body;
  clear_and_quit(t);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
