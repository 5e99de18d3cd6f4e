#include "tui/term/title.h"

#include <gtest/gtest.h>

#include "platform/env.h"
#include "tui/term/notify.h"

namespace vx::tui {
namespace VX_UNITY_ID {

std::string title_of(const TitleInputs& in) {
  std::string out = "stale";
  title_text(in, out);
  return out;
}

TEST(Title, Golden) {
  TitleInputs in;
  in.log_empty = false;
  in.first_request =
      "fix the flaky test in the parser module and then run the whole suite again\nsecond";
  in.project_dir = "/home/me/proj";
  in.build_label = "1.2.3";
  EXPECT_EQ(title_of(in),
            "✓ fix the flaky test in the parser module and then · proj · vexmoor 1.2.3");
}

TEST(Title, MarksAndSources) {
  struct Case {
    const char* what;
    TitleInputs in;
    std::string title;
  };
  auto make = [](auto&& set) {
    TitleInputs in;
    in.project_dir = "/p/app";
    set(in);
    return in;
  };
  const Case cases[] = {
      {"question while a turn runs",
       make([](TitleInputs& t) { t.question_open = true, t.turn_state = 1; }), "? app"},
      {"turn running", make([](TitleInputs& t) { t.turn_state = 2; }), "⋯ app"},
      {"compaction", make([](TitleInputs& t) { t.compaction_running = true; }), "⋯ app"},
      {"notice mark", make([](TitleInputs& t) { t.notice_mark = true, t.log_empty = false; }),
       "● app"},
      {"tab dropped, first line only",
       make([](TitleInputs& t) { t.first_request = "a\tb\r\nsecond"; }), "ab · app"},
      {"tool summary wins",
       make([](TitleInputs& t) { t.tool_summary = "bash ls", t.session_title = "T"; }),
       "bash ls · app"},
      {"goal before the request",
       make([](TitleInputs& t) { t.goal = "ship it", t.first_request = "hi"; }), "ship it · app"},
      {"escape dropped", make([](TitleInputs& t) {
         t.session_title =
             "a\x1b]0;x\x07"
             "b\xc2\x9b";
       }),
       "a]0;xb · app"},
      {"no directory name", make([](TitleInputs& t) { t.project_dir = "/", t.build_label = "9"; }),
       "vexmoor 9"},
      {"no directory, no label", make([](TitleInputs& t) { t.project_dir = ""; }), "vexmoor"},
  };
  for (const Case& c : cases) EXPECT_EQ(title_of(c.in), c.title) << c.what;
}

platform::PairListEnv env_of(std::vector<platform::EnvPair> pairs) {
  return platform::PairListEnv(std::move(pairs));
}

TEST(Notify, FormDetection) {
  struct Case {
    std::vector<platform::EnvPair> env;
    NotifyForm form;
    bool tmux;
  };
  const Case cases[] = {
      {{}, NotifyForm::Bell, false},
      {{{"WT_SESSION", ""}}, NotifyForm::Osc777, false},
      {{{"TERM_PROGRAM", "zendro"}, {"TMUX", "/tmp/t,1,0"}}, NotifyForm::Osc777, true},
      {{{"KITTY_WINDOW_ID", "1"}, {"TMUX", ""}}, NotifyForm::Osc99, false},
      {{{"TERM", "xterm-kitty"}}, NotifyForm::Osc99, false},
      {{{"TERM_PROGRAM", "iTerm.app"}}, NotifyForm::Osc9, false},
      {{{"TERM", "xterm-ghostty"}}, NotifyForm::Osc9, false},
      {{{"TERM", "rxvt-unicode"}}, NotifyForm::Osc777, false},
      {{{"TERM", "foot"}}, NotifyForm::Osc777, false},
      {{{"TERM", "xterm-256color"}}, NotifyForm::Bell, false},
  };
  for (const Case& c : cases) {
    auto env = env_of(c.env);
    auto t = detect_notify_target(env);
    EXPECT_EQ(t.form, c.form) << (c.env.empty() ? "" : c.env[0].second);
    EXPECT_EQ(t.tmux, c.tmux);
  }
}

TEST(Notify, KittyInsideTmuxIsWrapped) {
  std::string out;
  notify_desktop({NotifyForm::Osc99, true}, "done", out);
  EXPECT_EQ(out, "\x1bPtmux;\x1b\x1b]99;;vexmoor: done\x1b\x1b\\\x1b\\\x07");
  out.clear();
  notify_desktop({NotifyForm::Osc777, false}, "done", out);
  EXPECT_EQ(out, "\x1b]777;notify;vexmoor;done\x1b\\\x07");
  out.clear();
  notify_desktop({NotifyForm::Osc9, false}, "done", out);
  EXPECT_EQ(out, "\x1b]9;vexmoor: done\x1b\\\x07");
}

TEST(Notify, TextIsOneLineOfAtMost120Characters) {
  struct Case {
    std::string text, shown;
  };
  const Case cases[] = {
      {"run;  the   tests\x1b]0;x\n", "run the tests ]0 x"},
      {std::string(130, 'x'), std::string(120, 'x') + "…"},
      {"é" + std::string(125, 'y'), "é" + std::string(119, 'y') + "…"},
      {"ghp_" + std::string(36, 'a'), "a schedule's line (hidden: it looks like a credential)"},
  };
  for (const Case& c : cases) {
    std::string out;
    notify_desktop({NotifyForm::Osc9, false}, c.text, out);
    EXPECT_EQ(out, "\x1b]9;vexmoor: " + c.shown + "\x1b\\\x07");
  }
}

TEST(Notify, OneNotificationPerKeyIn300Seconds) {
  auto env = env_of({{"TERM_PROGRAM", "WezTerm"}});
  Notifier n;
  std::string out;
  notify_if_new(n, "k", "first", 1000, NotifyMode::Detected, env, out);
  notify_if_new(n, "k", "again", 1299, NotifyMode::Detected, env, out);
  EXPECT_EQ(out, "\x1b]9;vexmoor: first\x1b\\\x07");
  notify_if_new(n, "other", "other", 1299, NotifyMode::Detected, env, out);
  notify_if_new(n, "k", "later", 1300, NotifyMode::Detected, env, out);
  EXPECT_EQ(out,
            "\x1b]9;vexmoor: first\x1b\\\x07\x1b]9;vexmoor: other\x1b\\\x07"
            "\x1b]9;vexmoor: later\x1b\\\x07");

  std::string bell;
  Notifier quiet;
  notify_if_new(quiet, "k", "x", 0, NotifyMode::Bell, env, bell);
  EXPECT_EQ(bell, "\x07");
  std::string none;
  notify_if_new(quiet, "j", "x", 0, NotifyMode::Off, env, none);
  EXPECT_EQ(none, "");
}

TEST(Attention, RingOnlyNotifiesUnderZendroAndReadsTheEnvironmentOnce) {
  auto plain = env_of({{"TERM", "xterm-kitty"}});
  AttentionState state;
  std::string out;
  EXPECT_TRUE(ring_attention(state, plain, "turn ended", out));
  EXPECT_EQ(out, "");

  auto zendro = env_of({{"TERM_PROGRAM", "zendro"}, {"TMUX", "/tmp/s"}});
  EXPECT_TRUE(ring_attention(state, zendro, "turn ended", out)) << "kept from the first look";
  AttentionState fresh;
  EXPECT_FALSE(ring_attention(fresh, zendro, "turn ended", out));
  EXPECT_EQ(out, "\x1bPtmux;\x1b\x1b]777;notify;vexmoor;turn ended\x1b\x1b\\\x1b\\\x07");

  out.clear();
  notify_attention(state, plain, "done", out);
  notify_attention(state, zendro, "done", out);
  EXPECT_EQ(out, "\x1b]99;;vexmoor: done\x1b\\\x07\x1b]99;;vexmoor: done\x1b\\\x07");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
