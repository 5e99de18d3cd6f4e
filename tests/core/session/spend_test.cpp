// Token spend analysis, its report and savings, and the context breakdown.
#include "core/session/spend.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/session/log.h"
#include "core/session/recorder.h"
#include "support/temp_home.h"

namespace vx::core::session {
namespace VX_UNITY_ID {

using test::TempDir;

RecordWithUsage rec(LogRecord r, std::optional<PricedUsage> u = std::nullopt) {
  RecordWithUsage out;
  out.line.record = std::move(r);
  out.usage = u;
  return out;
}

ai::Message msg(ai::Role role, std::vector<ai::ContentItem> items) {
  ai::Message m;
  m.role = role;
  m.items = std::move(items);
  return m;
}

PricedUsage usage(uint64_t in, uint64_t out, uint64_t cr = 0, uint64_t cw = 0) {
  PricedUsage u;
  u.input = in;
  u.output = out;
  u.cache_read = cr;
  u.cache_write = cw;
  return u;
}

TEST(SpendAnalysis, EmptyBranch) {
  auto m = analyse_spend({}, SpendPrice{});
  EXPECT_TRUE(m.requests.empty());
  EXPECT_TRUE(m.blocks.empty());
  EXPECT_EQ(m.base, 0u);
  EXPECT_EQ(m.scale_sums, std::vector<double>{0.0});
}

TEST(SpendAnalysis, RequestsBlocksAndEstimates) {
  std::vector<RecordWithUsage> r;
  r.push_back(rec(LogRecord::meta("/", "m@anthropic/x")));
  r.push_back(rec(LogRecord::of_message(
      msg(ai::Role::User, {ai::ContentItem::make_text(std::string(400, 'a'))}))));
  r.push_back(rec(LogRecord::of_message(
      msg(ai::Role::Assistant,
          {ai::ContentItem::make_thinking("think", "", ""),
           ai::ContentItem::make_tool_use("c1", "read", R"({"limit":3,"path":"src/a.cpp"})")}))));
  r.push_back(rec(LogRecord::of_message(
      msg(ai::Role::User, {ai::ContentItem::make_tool_result("c1", std::string(800, 'r'), false),
                           ai::ContentItem::make_tool_result("zz", "x", false)}))));
  r.push_back(
      rec(LogRecord::of_message(msg(ai::Role::Assistant, {ai::ContentItem::make_text("done")}))));
  SpendPrice price;
  price.thinking_carried = false;
  auto m = analyse_spend(r, price);
  EXPECT_EQ(m.model, "m@anthropic/x");
  ASSERT_EQ(m.requests.size(), 2u);
  EXPECT_EQ(m.user_turns, 1u);
  // No usage anywhere: every request estimated from its history, the cache warm.
  EXPECT_EQ(m.base, 0u);
  EXPECT_EQ(m.requests[0].input, 100u);
  EXPECT_EQ(m.requests[0].cache_read, 0u);
  EXPECT_EQ(m.requests[1].history_bytes, 400u + 4 + 30 + 800 + 1);
  EXPECT_EQ(m.requests[1].cache_read, 100u);
  ASSERT_EQ(m.blocks.size(), 6u);
  EXPECT_EQ(m.blocks[1].kind, BlockKind::Thinking);
  EXPECT_EQ(m.blocks[1].end, m.blocks[1].first) << "thinking not carried";
  EXPECT_EQ(m.blocks[2].label, "src/a.cpp");
  EXPECT_EQ(m.blocks[3].name, "read");
  EXPECT_EQ(m.blocks[3].argument_text, "read\n{\"limit\":3,\"path\":\"src/a.cpp\"}");
  EXPECT_EQ(m.blocks[4].name, "");
  EXPECT_EQ(m.blocks[4].argument_text, "\n");
  EXPECT_EQ(m.blocks[0].end, 2u);
}

TEST(SpendAnalysis, LabelsAndBase) {
  EXPECT_EQ(first_line_label("\n  \r\n  " + std::string(60, 'x') + "  \nmore"),
            std::string(60, 'x'));
  EXPECT_EQ(first_line_label(std::string(61, 'y')), std::string(60, 'y') + "\u2026");
  EXPECT_EQ(first_line_label(" \n\t"), "");

  // Counted requests on a line input = 2000 + history/4: the fitted intercept.
  std::vector<RecordWithUsage> r;
  r.push_back(rec(LogRecord::meta("/", "m")));
  for (int i = 1; i <= 4; ++i) {
    r.push_back(rec(LogRecord::of_message(
        msg(ai::Role::User, {ai::ContentItem::make_text(std::string(4000, 'u'))}))));
    r.push_back(
        rec(LogRecord::of_message(msg(ai::Role::Assistant, {ai::ContentItem::make_text("")})),
            usage(2000 + 1000 * static_cast<uint64_t>(i), 10)));
  }
  auto m = analyse_spend(r, SpendPrice{});
  EXPECT_EQ(m.base, 2000u);
  EXPECT_EQ(m.requests.size(), 4u);
  EXPECT_DOUBLE_EQ(m.scale[0], 0.25);
}

TEST(SpendReport, TextFigures) {
  struct Case {
    double v;
    const char* text;
  } tokens[] = {{999, "999"}, {1000, "1.0k"}, {9960, "10.0k"}, {10000, "10k"}, {1234567, "1.23M"}};
  for (const auto& c : tokens) EXPECT_EQ(spend_token_text(c.v), c.text);
  EXPECT_EQ(spend_money_text(0.004), "<$0.01");
  EXPECT_EQ(spend_money_text(0.005), "$0.01");
  EXPECT_EQ(share_percent_text(1, 0), "\u2014");
  EXPECT_EQ(share_percent_text(1, 3), "33.3%");
  EXPECT_EQ(count_with_noun(2, "request", "requests"), "2 requests");
}

TEST(SpendReport, AReportOfARecordedSession) {
  TempDir d;
  const std::string dir = d.path().string();
  const std::string path = dir + "/20260101-000000.jsonl";
  {
    auto r = new_session_recorder(path, "/p", "m1");
    std::vector<ai::Message> conv;
    conv.push_back(msg(ai::Role::User, {ai::ContentItem::make_text("read it")}));
    conv.push_back(msg(ai::Role::Assistant,
                       {ai::ContentItem::make_tool_use("c", "read", R"({"path":"a.txt"})")}));
    add_reply_usage(r, usage(5000, 100));
    ASSERT_TRUE(recorder_append(r, conv, 2));
    conv.push_back(msg(ai::Role::User,
                       {ai::ContentItem::make_tool_result("c", std::string(40000, 'x'), false)}));
    conv.push_back(msg(ai::Role::Assistant, {ai::ContentItem::make_text("ok")}));
    add_reply_usage(r, usage(15000, 0, 5000, 10000));
    ASSERT_TRUE(recorder_append(r, conv, 4));
    ASSERT_TRUE(finish_session(r));
  }
  TokensOptions opt;
  auto unpriced = tokens_report(dir, opt, nullptr);
  ASSERT_TRUE(unpriced) << unpriced.error();
  const std::string& t = *unpriced;
  EXPECT_TRUE(
      t.starts_with("session 20260101-000000 · m1 · 2 requests · 1 turn · 0 folds · "
                    "old tool results cleared 0 times\n"))
      << t;
  EXPECT_NE(t.find("input 20k (cache read 5.0k 25.0%, written 10k) · output 100 · 200 input "
                   "tokens a token of output\n"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("\nfiles read (1 files, 0 reads of a file read before):\n"), std::string::npos)
      << t;
  EXPECT_TRUE(t.ends_with("\nno list price for the model: --price IN/OUT prices it\n"));
  EXPECT_EQ(t.find("a million in/out"), std::string::npos);

  opt.price = std::make_pair(3.0, 15.0);
  opt.top = 0;
  opt.steps = true;
  auto priced = tokens_report(dir, opt, nullptr);
  ASSERT_TRUE(priced);
  EXPECT_NE(priced->find(" at $3/15 a million in/out: the input "), std::string::npos) << *priced;
  EXPECT_NE(priced->find("\n step  reqs"), std::string::npos) << *priced;
  EXPECT_EQ(priced->find("no list price"), std::string::npos);

  opt.id = "nope";
  EXPECT_EQ(tokens_report(dir, opt, nullptr).error(),
            "there is no session `nope` for this directory");
  TempDir empty;
  EXPECT_EQ(tokens_report(empty.path().string(), TokensOptions{}, nullptr).error(),
            "there are no sessions in this directory yet");
}

TEST(SpendSavings, MeasuresOnSmallAndLargeSessions) {
  std::vector<RecordWithUsage> r;
  r.push_back(rec(LogRecord::meta("/", "m")));
  r.push_back(rec(LogRecord::of_message(msg(ai::Role::User, {ai::ContentItem::make_text("go")}))));
  // Bash output of exactly the cap saves nothing under that cap.
  r.push_back(rec(LogRecord::of_message(
      msg(ai::Role::Assistant, {ai::ContentItem::make_tool_use("b", "bash", "{}")}))));
  r.push_back(rec(LogRecord::of_message(msg(
      ai::Role::User, {ai::ContentItem::make_tool_result("b", std::string(16384, 'o'), false)}))));
  r.push_back(
      rec(LogRecord::of_message(msg(ai::Role::Assistant, {ai::ContentItem::make_text("done")}))));
  auto m = analyse_spend(r, SpendPrice{});
  auto rows = savings_measures(m);
  ASSERT_EQ(rows.size(), 10u);
  EXPECT_EQ(rows[4].name, "cap the output of bash at 16 KiB (rest to a file)");
  EXPECT_EQ(rows[4].tokens, 0);
  EXPECT_GT(rows[5].tokens, 0);
  for (size_t i : {0, 1, 2, 7, 8, 9}) EXPECT_EQ(rows[i].tokens, 0) << rows[i].name;
  EXPECT_EQ(rows[0].name, "clear old tool results past 100k input, the newest 3 kept");
}

TEST(ContextBreakdown, RowsAndShares) {
  std::vector<ai::Message> h;
  h.push_back(msg(ai::Role::User, {ai::ContentItem::make_text("summary text")}));
  h.push_back(msg(ai::Role::Assistant, {ai::ContentItem::make_tool_use("a", "bash", "{}")}));
  h.push_back(msg(ai::Role::User, {ai::ContentItem::make_tool_result("a", "", false)}));
  ai::ContentItem img;
  img.kind = ai::ItemKind::Image;
  img.name = "p.png";
  h.push_back(msg(ai::Role::User, {img}));
  auto rows = context_breakdown(h, true);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (BreakdownRow{"summary", 0, 12, 0}));
  EXPECT_EQ(rows[1], (BreakdownRow{"tool calls", 1, 6, 0}));
  EXPECT_EQ(rows[2], (BreakdownRow{"attachments", 1, 69, 0}));

  std::vector<BreakdownRow> two{{"a", 1, 3000, 0}, {"b", 1, 1000, 0}};
  EXPECT_EQ(breakdown_tokens(two, 10000, true), (std::vector<uint64_t>{7500, 2500}));
  std::vector<BreakdownRow> three{{"a", 1, 1, 0}, {"b", 1, 1, 0}, {"c", 1, 1, 0}};
  EXPECT_EQ(breakdown_tokens(three, 10, true), (std::vector<uint64_t>{3, 3, 4}));
  std::vector<BreakdownRow> att{{"a", 1, 100, 0}, {"attachments", 1, 0, 5000}};
  EXPECT_EQ(breakdown_tokens(att, 1000, true), (std::vector<uint64_t>{0, 1000}));
  EXPECT_EQ(breakdown_tokens(two, 0, true), (std::vector<uint64_t>{750, 250}));
}

}  // namespace
}  // namespace vx::core::session

namespace vx::core::session {
namespace VX_UNITY_ID {

// `vexmoor tokens | head -3`: the reader goes away and the writer ends quietly.
TEST(SpendReport, ClosedOutputEndsQuietly) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGPIPE, SIG_IGN);
    ::close(fds[0]);
    ::dup2(fds[1], STDOUT_FILENO);
    const std::string big(1 << 20, 'x');
    _exit(write_report_stdout(big) ? 0 : 1);
  }
  ::close(fds[1]);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace vx::core::session
