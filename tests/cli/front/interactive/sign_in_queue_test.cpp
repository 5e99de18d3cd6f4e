// Sign-ins in the terminal lent by the interactive session, end to end in
// tmux: "the signed out" row signs three Claude Code slots in one after
// another with the stand-in `claude` (tests/stubs/fake-claude), Ctrl+C stops
// the queue, and a turn refused with 401 goes on once its account has a new key.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>

#include "support/anthropic_replies.h"
#include "support/http_server.h"
#include "support/temp_home.h"
#include "support/term_replay.h"
#include "support/tmux_run.h"

namespace vx::cli {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::have_tmux;
using test::TmuxRun;

// Three slots known by their address only: each needs a sign-in.
constexpr std::string_view kThreeSignedOut =
    R"({"version":1,"accounts":{"a":{"email":"a@x.io","profile":null,"number":0,"source":null},)"
    R"("b":{"email":"b@x.io","profile":null,"number":0,"source":null},)"
    R"("c":{"email":"c@x.io","profile":null,"number":0,"source":null}},"tombstones":[]})";

struct StandIn {
  test::TempDir dir;
  fs::path scenario() const { return dir.path() / "scenario.json"; }
  fs::path log() const { return dir.path() / "claude.log"; }
  std::string env() const {
    return "VEXMOOR_CLAUDE=" +
           test::shell_quoted(std::string(VX_SOURCE_DIR) + "/tests/stubs/fake-claude") +
           " FAKE_CLAUDE_SCENARIO=" + test::shell_quoted(scenario().string()) +
           " FAKE_CLAUDE_LOG=" + test::shell_quoted(log().string());
  }
};

void put_slots(const TmuxRun& t) {
  const fs::path store = t.home().data_dir() / "claude-slots";
  fs::create_directories(store);
  fs::permissions(store, fs::perms::owner_all);
  test::write_file(store / "accounts.json", kThreeSignedOut);
  fs::permissions(store / "accounts.json", fs::perms::owner_read | fs::perms::owner_write);
}

// Opens the Accounts section and presses Enter on "the signed out" row, the
// one above the last.
void sign_in_the_signed_out(const TmuxRun& t) {
  t.send_keys("F3");
  ASSERT_TRUE(t.wait_for_text("┬ Models")) << t.screen();
  t.send_keys("Tab");
  ASSERT_TRUE(t.wait_for_text("→ Sign in the signed out (3)")) << t.screen();
  t.send_keys("End");
  ASSERT_TRUE(t.wait_for_text("› + Add an account")) << t.screen();
  t.send_keys("Up");
  ASSERT_TRUE(t.wait_for_text("› → Sign in the signed out")) << t.screen();
  t.send_keys("Enter");
}

TEST(InteractiveSignInQueue, TheSignedOutRowSignsEachInAndSaysWhatIsLeft) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  REQUIRE_TERMINAL_PEER();
  test::ScriptedHttpServer server;
  StandIn claude;
  // The first sign-in is refused; the other two take.
  test::write_file(claude.scenario(),
                   R"({"auth_exits":[1,0,0],"auth_emails":["a@x.io","b@x.io","c@x.io"],)"
                   R"("init_from_home":true,"usage":{"rate_limits_available":true,)"
                   R"("rate_limits":{"five_hour":{"utilization":0.25}}}})");
  test::TmuxOptions options;
  options.columns = 120;
  options.rows = 40;
  TmuxRun t(server.url("/v1/messages"), "--permission ask", claude.env(), options);
  put_slots(t);
  ASSERT_TRUE(t.wait_for([&] { return t.modes() == "111"; })) << t.screen();
  sign_in_the_signed_out(t);
  ASSERT_TRUE(t.wait_for_text(
      "signed in: claude-code/b, claude-code/c; still signed out: claude-code/a", 60s))
      << t.screen();
  // The sign-ins went in order: on the screen that showed the third, the first stands above.
  const auto frames = test::frame_screens(t.log(), 120, 40);
  const auto third = test::first_screen_showing(frames, "[3/3] claude-code/c");
  ASSERT_TRUE(third) << frames.back();
  const auto rows = test::replayed_rows(frames[*third]);
  const auto row_of = [&](const std::string& text) {
    return std::find_if(rows.begin(), rows.end(),
                        [&](const std::string& row) { return row.find(text) != std::string::npos; }) -
           rows.begin();
  };
  EXPECT_LT(row_of("[1/3] claude-code/a"), row_of("[3/3] claude-code/c")) << frames[*third];
  // The row counts the one account left, and the screen is whole again.
  EXPECT_TRUE(t.wait_for_text("→ Sign in the signed out (1)")) << t.screen();
  EXPECT_EQ(t.modes(), "111");
  test::quit(t);
}

TEST(InteractiveSignInQueue, CtrlCInTheFirstSignInStopsTheQueue) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  REQUIRE_TERMINAL_PEER();
  test::ScriptedHttpServer server;
  StandIn claude;
  // The sign-in waits for a file that never comes: only Ctrl+C ends it.
  test::write_file(claude.scenario(), R"({"auth_wait":")" + (claude.dir.path() / "never").string() +
                                          R"(","auth_email":"a@x.io","init_from_home":true})");
  test::TmuxOptions options;
  options.columns = 120;
  options.rows = 40;
  // As an interactive shell runs it: Ctrl+C reaches the program's group, not the shell's.
  options.job_control = true;
  TmuxRun t(server.url("/v1/messages"), "--permission ask", claude.env(), options);
  put_slots(t);
  ASSERT_TRUE(t.wait_for([&] { return t.modes() == "111"; })) << t.screen();
  sign_in_the_signed_out(t);
  ASSERT_TRUE(t.wait_for(
      [&] {
        return test::read_file(claude.log()).find(R"("argv": ["auth", "login")") !=
               std::string::npos;
      },
      30s))
      << t.screen();
  t.send_keys("C-c");
  ASSERT_TRUE(t.wait_for_text(
      "signed in: none; still signed out: claude-code/a, claude-code/b, claude-code/c · Ctrl+C "
      "stopped the queue",
      30s))
      << t.screen();
  EXPECT_TRUE(test::first_screen_showing(test::frame_screens(t.log(), 120, 40),
                                         "Ctrl+C: the queue stops"));
  // Only the first was tried, and the session lives on.
  std::size_t logins = 0;
  const std::string log = test::read_file(claude.log());
  for (std::size_t at = log.find(R"("argv": ["auth", "login")"); at != std::string::npos;
       at = log.find(R"("argv": ["auth", "login")", at + 1))
    ++logins;
  EXPECT_EQ(logins, 1u) << log;
  EXPECT_FALSE(t.ended());
  test::quit(t);
}

// The provider of `custom/x`: its catalogue names alpha, and every turn's request goes to
// `turn`; the account is stored with the key k-old.
void serve_custom_x(test::ScriptedHttpServer& server, test::ScriptedHttpServer::Handler turn) {
  server.set_handler([turn = std::move(turn)](const test::ReceivedRequest& r) {
    if (r.target.find("messages") == std::string::npos)
      return test::http_answer(200, R"({"data":[{"id":"alpha"}]})",
                               {{"content-type", "application/json"}});
    return turn(r);
  });
}

test::ScriptedAnswer key_refused() {
  return test::http_answer(
      401,
      R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})",
      {{"content-type", "application/json"}});
}

test::TmuxOptions custom_x_options(const test::ScriptedHttpServer& server) {
  test::TmuxOptions options;
  options.columns = 120;
  options.rows = 40;
  options.model_args = "--model alpha@custom/x";
  options.config_files = {
      {"auth.json", R"({"providers":{"custom/x":{"type":"api-key","key":"k-old","base":")" +
                        server.url("") + R"(","api":"anthropic"}}})"}};
  return options;
}

TEST(InteractiveSignInQueue, ATurnRefusedForItsKeyGoesOnAfterTheSignIn) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  std::atomic<int> turns{0};
  serve_custom_x(server, [&](const test::ReceivedRequest& r) {
    if (r.header("x-api-key") != "k-good" && r.header("authorization") != "Bearer k-good")
      return key_refused();
    ++turns;
    return test::event_stream_answer(test::anthropic_reply({{"Now with the new key.", "", ""}}));
  });
  TmuxRun t("", "--permission ask", "", custom_x_options(server));
  ASSERT_TRUE(t.wait_for([&] { return t.modes() == "111"; })) << t.screen();
  test::type_line(t, "hi");
  ASSERT_TRUE(t.wait_for_text("Enter (or Ctrl+L) sign in to custom/x")) << t.screen();
  t.send_keys("C-l");
  ASSERT_TRUE(t.wait_for_text("API key (hidden; Enter for a keyless server):")) << t.screen();
  t.send_keys("-l k-good");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("↻ custom/x: the turn goes on", 60s)) << t.screen();
  ASSERT_TRUE(t.wait_for_text("Now with the new key.")) << t.screen();
  EXPECT_EQ(turns.load(), 1);
  // The key typed in the lent terminal was never echoed.
  EXPECT_EQ(t.log().find("k-good"), std::string::npos);
  test::quit(t);
}

// Only the turn right after a sign-in says whether it took: a second refusal without one
// offers the sign-in again, and a key refused right after the sign-in says it did not take.
TEST(InteractiveSignInQueue, OnlyARefusalRightAfterASignInSaysItDidNotTake) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  serve_custom_x(server, [](const test::ReceivedRequest&) { return key_refused(); });
  TmuxRun t("", "--permission ask", "", custom_x_options(server));
  ASSERT_TRUE(t.wait_for([&] { return t.modes() == "111"; })) << t.screen();
  const std::string offer = "Enter (or Ctrl+L) sign in to custom/x";
  const std::string did_not_take = "sign-in did not take: the turn stays where it stopped";
  auto offers = [&] {
    const std::string screen = t.screen();
    std::size_t n = 0;
    for (std::size_t at = screen.find(offer); at != std::string::npos;
         at = screen.find(offer, at + 1))
      ++n;
    return n;
  };
  test::type_line(t, "hi");
  ASSERT_TRUE(t.wait_for([&] { return offers() == 1; })) << t.screen();
  test::type_line(t, "again");
  ASSERT_TRUE(t.wait_for([&] { return offers() == 2; })) << t.screen();
  EXPECT_EQ(t.screen().find(did_not_take), std::string::npos) << t.screen();
  t.send_keys("C-l");
  ASSERT_TRUE(t.wait_for_text("API key (hidden; Enter for a keyless server):")) << t.screen();
  t.send_keys("-l k-bad");
  t.send_keys("Enter");
  ASSERT_TRUE(t.wait_for_text("↻ custom/x: the turn goes on", 60s)) << t.screen();
  ASSERT_TRUE(t.wait_for_text(did_not_take)) << t.screen();
  EXPECT_EQ(offers(), 2u) << t.screen();
  test::quit(t);
}

// `vexmoor login` in another shell: the open window lists the new account.
TEST(InteractiveSignInQueue, ALoginInAnotherShellReachesTheOpenWindow) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  test::ScriptedHttpServer server;
  test::TmuxOptions options;
  options.columns = 120;
  options.rows = 40;
  TmuxRun t(server.url("/v1/messages"), "--permission ask", "", options);
  ASSERT_TRUE(t.wait_for([&] { return t.modes() == "111"; })) << t.screen();
  t.send_keys("F3");
  ASSERT_TRUE(t.wait_for_text("┬ Models")) << t.screen();
  t.send_keys("Tab");
  ASSERT_TRUE(t.wait_for_text("┬ Accounts")) << t.screen();
  const fs::path root = t.home().root();
  const auto login = test::run_command(
      "printf 'sk-other\\n' | env -i HOME=" + test::shell_quoted((root / "home").string()) +
      " XDG_CONFIG_HOME=" + test::shell_quoted((root / "config").string()) +
      " XDG_DATA_HOME=" + test::shell_quoted((root / "data").string()) + " " +
      test::shell_quoted(test::program_path()) + " login deepseek/other --key - --no-check 2>&1");
  ASSERT_EQ(login.status, 0) << login.out;
  EXPECT_TRUE(t.wait_for_text("deepseek/other", 30s)) << t.screen();
  test::quit(t);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
