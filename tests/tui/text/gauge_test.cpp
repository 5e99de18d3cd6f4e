// The `/context` window's text, the session's spend total, and a job's
// output as the Pager shows it.
#include "tui/text/gauge.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "platform/env.h"
#include "support/temp_home.h"
#include "tools/shell/jobs.h"
#include "tui/keys/windows.h"
#include "tui/main/cost.h"
#include "tui/text/job_follow.h"
#include "tui/app/state.h"

namespace vx::tui {
namespace VX_UNITY_ID {

std::string bar(std::uint64_t value, std::uint64_t total, std::size_t cells) {
  std::string out;
  push_gauge_bar(out, value, total, cells);
  return out;
}

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(ContextGauge, BarIsAlwaysItsCellsWide) {
  EXPECT_EQ(bar(22, 100, 40), "▕" + repeat("█", 8) + "▌" + repeat("░", 31) + "▏");
  EXPECT_EQ(bar(300, 100, 4), "▕████▏");
  EXPECT_EQ(bar(5, 0, 3), "▕░░░▏");
}

TEST(ContextGauge, HeadGaugePartsAndFoldPoint) {
  ContextFigures f{45'210, 200'000, true, 80};
  const std::vector<core::ContextFigureRow> parts = {
      {"instructions", 8'000, 0, 0}, {"your messages", 40, 0, 3}, {"tool results", 172'000, 0, 0}};
  const std::string text = context_report(f, &parts, false);
  EXPECT_TRUE(text.starts_with("the context: 45.2k of 200k tokens — 22%\n  ▕" + repeat("█", 8) +
                               "▌" + repeat("░", 31) + "▏ 22%\n"))
      << text;
  EXPECT_NE(text.find("\n  your messages (3)      "), std::string::npos) << text;
  // A share that rounds to nothing keeps its row.
  EXPECT_NE(text.find("  0%\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n  free                      154k"), std::string::npos) << text;
  EXPECT_NE(text.find("folded into a summary before the next message at 80% (160k)"),
            std::string::npos);

  const ContextFigures fresh{0, 200'000, true, 0};
  EXPECT_TRUE(context_report(fresh, nullptr, false)
                  .starts_with("the context: not counted yet — the window is 200k tokens\n"));
  EXPECT_EQ(fold_point_text({0, 0, false, (1ull << 63) | 150'000}),
            "folded into a summary before the next message at 150000 tokens");
  EXPECT_EQ(fold_point_text({0, 0, false, 80}), "folded at 80% of the window, once the window is known");
  const ContextFigures over{250'000, 200'000, true, 0};
  EXPECT_NE(context_report(over, &parts, true).find("▕" + repeat("█", 40) + "▏ 125%"),
            std::string::npos);
}

// The provider's own clearing: the parts are split over the whole with the
// cleared tokens, which come off the tool results; the line says how many
// results the last request went without, or that none were.
TEST(ContextGauge, TheServersClearingOfOldToolResults) {
  const std::vector<core::ContextFigureRow> parts = {{"instructions", 4'000, 0, 0},
                                                     {"tool results", 60'000, 0, 0}};
  const ContextFigures f{21'000, 200'000, true, 80};
  core::ClearingStatus clearing{100'000, 3, 12'000};
  const std::string text = context_report(f, &parts, false, false, &clearing);
  EXPECT_NE(text.find("\nAnthropic's server clears old tool results past 100k tokens: the last "
                      "request went without 3 of them, ≈12.0k\n"),
            std::string::npos)
      << text;
  // 33k split 1:15 gives the tool results 30.9k, less the 12k cleared.
  EXPECT_NE(text.find("\n  tool results             18.9k"), std::string::npos) << text;
  clearing = core::ClearingStatus{50'000, 0, 0};
  EXPECT_NE(
      context_report(f, &parts, false, false, &clearing)
          .find("\nAnthropic's server clears old tool results past 50.0k tokens: none so far\n"),
      std::string::npos);
  EXPECT_EQ(context_report(f, &parts, false).find("Anthropic's server"), std::string::npos);
}

TEST(SessionSpend, AddsPricedTurnsAndMarksUnpricedUse) {
  SessionSpend spend;
  core::session::Signature priced;
  priced.input = 100;
  priced.cost = 7;
  add_turn_cost(spend, priced);
  add_turn_cost(spend, priced);
  EXPECT_EQ(spend.total, 14u);
  EXPECT_TRUE(spend.priced);
  EXPECT_FALSE(spend.partial);

  core::session::Signature idle;
  add_turn_cost(spend, idle);
  EXPECT_FALSE(spend.partial) << "no tokens: nothing to price";
  core::session::Signature unpriced;
  unpriced.output = 5;
  add_turn_cost(spend, unpriced);
  EXPECT_TRUE(spend.partial);

  core::session::Signature huge;
  huge.cost = std::numeric_limits<std::uint64_t>::max() - 3;
  add_turn_cost(spend, huge);
  EXPECT_EQ(spend.total, std::numeric_limits<std::uint64_t>::max());
}

// Detailed usage is priced with the current model's list price once it is known; before
// that it waits in its model's row, and usage of other models keeps to rows of their own.
TEST(SessionSpend, UsageWaitsForItsModelsPriceInARow) {
  auto used = [](std::string by, std::uint64_t in, std::uint64_t out) {
    core::session::Signature sig;
    sig.by.push_back({std::move(by), false, false, ai::EffortLevel::None});
    sig.request.emplace();
    sig.request->input = in;
    sig.request->output = out;
    return sig;
  };
  SessionSpend spend;
  set_spend_model(spend, "m", "acct");
  add_turn_cost(spend, used("m@acct", 100, 10));
  add_turn_cost(spend, used("m@acct", 100, 10));
  add_turn_cost(spend, used("other@acct", 5, 5));
  add_turn_cost(spend, used("no-account", 5, 5));  // no "@": no row, the tokens are unpriced
  ASSERT_EQ(spend.rows.size(), 2u);
  EXPECT_TRUE(spend.rows[0].current);
  EXPECT_EQ(spend.rows[0].usage.input, 200u);
  EXPECT_FALSE(spend.rows[1].current);
  EXPECT_FALSE(spend.priced);
  EXPECT_TRUE(spend.partial);

  // An answer for a model the session has left is dropped.
  set_spend_price(spend, "gone", "acct", "gone\t1\t1");
  EXPECT_EQ(spend.total, 0u);
  // The price arrives: the waiting usage is priced, later usage at once.
  set_spend_price(spend, "m", "acct", "m\t3\t7");
  EXPECT_EQ(spend.total, 200u * 3 + 20u * 7);
  EXPECT_EQ(spend.rows[0].usage.input, 0u);
  add_turn_cost(spend, used("m@acct", 10, 0));
  EXPECT_EQ(spend.total, 740u + 30u);
  EXPECT_TRUE(spend.priced);

  // A model the catalogue lists no price for: its tokens count as unpriced.
  SessionSpend unlisted;
  set_spend_model(unlisted, "u", "acct");
  add_turn_cost(unlisted, used("u@acct", 1, 1));
  EXPECT_FALSE(unlisted.partial);
  set_spend_price(unlisted, "u", "acct", "u\tno list price");
  EXPECT_TRUE(unlisted.partial);
  EXPECT_FALSE(unlisted.priced);
}

TEST(JobOutput, LinesAreCleanedAndAProgressBarShowsItsLastState) {
  Pager p;
  push_job_output(p, "a\x1b[31mred\x1b[0m\n10%\r50%\r100%\r\nbad \xff byte\n\nlast");
  ASSERT_EQ(p.lines.size(), 5u);
  EXPECT_EQ(p.lines[0].text, "ared");
  EXPECT_EQ(p.lines[1].text, "100%");
  EXPECT_EQ(p.lines[2].text, "bad \xEF\xBF\xBD byte");
  EXPECT_EQ(p.lines[3].text, "");
  EXPECT_EQ(p.lines[4].text, "last");
}

// A job that never ends its line (a progress bar redrawn with carriage
// returns, a dump without line feeds) is followed without holding everything
// it wrote: the redrawn line keeps its last state, a line past one look's
// bytes is shown in pieces, and the Pager starts over before it holds more
// than a few MiB.
TEST(JobOutput, FollowingAnEndlessLineKeepsMemoryBounded) {
  test::TempHome home;
  platform::PairListEnv env(std::vector<platform::EnvPair>{{"NO_COLOR", "1"}});
  for (const char end : {'\r', 'x'}) {
    App app = new_app(AppOptions{}, env);
    app.jobs.table = std::make_shared<tools::JobTable>();
    const tools::JobHandle job = tools::register_job(app.jobs.table, "dump", 0, 0);
    open_job_output(app, job.id, false);
    const std::string chunk = repeat(std::string("0123456789abcde") + end, 4096);
    std::size_t most_held = 0;
    for (int i = 0; i < 160; ++i) {  // 10 MiB
      tools::append_job_output(job, chunk);
      (void)follow_job_output(app.text, app.jobs.table.get(), std::chrono::steady_clock::now());
      ASSERT_TRUE(app.text.job);
      std::size_t held = app.text.job->partial.size();
      for (const auto& line : app.text.pager.lines) held += line.text.size();
      most_held = std::max(most_held, held);
    }
    EXPECT_LT(most_held, 12u << 20) << "ending with " << end;
    if (end == '\r') {
      EXPECT_EQ(app.text.pager.lines.back().text, "0123456789abcde");
      EXPECT_LE(app.text.job->partial.size(), 17u);
    }
  }
}

// A job carried over a restart comes back with an empty ring: what it wrote
// before is shown from its log, and the note of bytes no longer kept is
// left for what the log does not hold either.
TEST(JobOutput, AJobCarriedOverARestartShowsWhatItsLogHolds) {
  test::TempHome home;
  platform::PairListEnv env(std::vector<platform::EnvPair>{{"NO_COLOR", "1"}});
  auto before = std::make_shared<tools::JobTable>();
  const tools::JobHandle job = tools::register_job(before, "server", 0, 0);
  tools::append_job_output(job, "ready 1\nready 2\n");
  std::vector<tools::HandoffJob> carried = tools::running_jobs_for_handoff(*before);
  ASSERT_EQ(carried.size(), 1u);
  ASSERT_TRUE(carried[0].log_path);

  App app = new_app(AppOptions{}, env);
  app.jobs.table = std::make_shared<tools::JobTable>();
  const tools::JobHandle again = tools::recreate_job(app.jobs.table, carried[0]);
  tools::append_job_output(again, "ready 3\n");
  open_job_output(app, again.id, false);
  std::string shown;
  for (const auto& line : app.text.pager.lines) shown += line.text + "\n";
  EXPECT_EQ(shown, "ready 1\nready 2\nready 3\n");

  // A log that is gone leaves the note.
  std::filesystem::remove(*carried[0].log_path);
  open_job_output(app, again.id, false);
  ASSERT_FALSE(app.text.pager.lines.empty());
  EXPECT_EQ(app.text.pager.lines[0].text,
            "… 16 bytes before this are no longer kept here; the job's log has them");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
