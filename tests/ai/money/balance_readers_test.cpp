// The providers' balance and usage answers read into reports, and the one-line text.
#include "ai/money/balance_readers.h"

#include <gtest/gtest.h>

namespace vx::ai {
namespace VX_UNITY_ID {

std::vector<std::string> labels(const BalanceReport& r) {
  std::vector<std::string> out;
  for (const UsageLine& l : r.usage_lines) out.push_back(l.label);
  return out;
}

TEST(BalanceReaders, OpenRouter) {
  BalanceReport r = parse_openrouter_key(
      R"({"data":{"limit":null,"usage":1.5,"limit_remaining":"3","free_model_daily_requests":{"limit":50,"used":60}}})");
  EXPECT_FALSE(r.ceiling);
  EXPECT_FALSE(r.left);  // a quoted number is not read
  ASSERT_TRUE(r.spent);
  EXPECT_EQ(r.spent->millionths, 1500000);
  ASSERT_EQ(r.usage_lines.size(), 1u);
  EXPECT_EQ(r.usage_lines[0].permille, 1000u);
  EXPECT_EQ(format_balance(r, 0), "1.50 USD spent · free models 60/50");
  EXPECT_TRUE(parse_openrouter_key(R"({"data":{"free_model_daily_requests":{"limit":0,"used":1}}})")
                  .empty());
}

TEST(BalanceReaders, Anthropic) {
  const std::string both =
      R"({"five_hour":{"utilization":10},"limits":[{"kind":"weekly_scoped","percent":12.34,)"
      R"("scope":{"model":{"display_name":"Opus"}}},{"kind":"five_hour","utilization":250},)"
      R"({"kind":"odd_kind","percent":-3,"resets_at":"2026-01-01T00:00:00Z"}]})";
  BalanceReport r = parse_anthropic_usage(both);
  EXPECT_EQ(labels(r), (std::vector<std::string>{"7d Opus", "5h", "odd kind"}));
  EXPECT_EQ(r.usage_lines[0].permille, 123u);
  EXPECT_EQ(r.usage_lines[1].permille, 1000u);
  EXPECT_EQ(r.usage_lines[2].permille, 0u);
  EXPECT_EQ(r.usage_lines[2].resets_at, 1767225600u);
  EXPECT_EQ(labels(parse_anthropic_usage(R"({"limits":[],"five_hour":{"utilization":5}})")),
            std::vector<std::string>{"5h"});
}

TEST(BalanceReaders, KimiCursorOpenAi) {
  BalanceReport k = parse_kimi_usage(
      R"({"limits":[{"window":{"duration":300,"timeUnit":"TIME_UNIT_MINUTE"},"detail":{"used":5,"limit":10}},)"
      R"({"window":{"duration":1,"timeUnit":"WEEK"},"detail":{"used":1,"limit":4}}]})");
  EXPECT_EQ(labels(k), (std::vector<std::string>{"5h", "plan"}));
  BalanceReport u = parse_kimi_usage(
      R"({"usages":{"limit_Month_Total":{"used_ratio":0.25},"quota":{"used_ratio":0.5}}})");
  EXPECT_EQ(labels(u), std::vector<std::string>{"month"});
  EXPECT_EQ(u.usage_lines[0].permille, 250u);

  BalanceReport c = parse_cursor_usage(
      R"({"billingCycleEnd":"1767225600999","planUsage":{"limit":2000,"totalSpend":500,"remaining":1500,"apiPercentUsed":12.5}})");
  EXPECT_EQ(c.ceiling->millionths, 20000000);
  EXPECT_EQ(labels(c), std::vector<std::string>{"api"});
  EXPECT_EQ(c.usage_lines[0].resets_at, 1767225600u);

  BalanceReport o = parse_openai_usage(
      R"({"rate_limit":{"primary_window":{"used_percent":50,"limit_window_seconds":604800,"reset_at":9},)"
      R"("secondary_window":{"used_percent":0.5,"limit_window_seconds":0}},"rate_limit_reset_credits":{"available_count":2}})");
  EXPECT_EQ(labels(o), (std::vector<std::string>{"7d", "secondary"}));
  EXPECT_EQ(o.limit_resets, 2u);
  EXPECT_EQ(format_balance(o, 100),
            "7d 50% used · secondary <1% used · 2 limit resets — /usage reset");
}

TEST(BalanceReaders, DeepSeekMoonshotAndResets) {
  BalanceReport d = parse_deepseek_balance(
      R"({"is_available":true,"balance_infos":[{"currency":"CNY","total_balance":"10.00","granted_balance":"1"},)"
      R"({"currency":"USD","total_balance":"5.00"},{"currency":"EUR","total_balance":"99"}]})");
  ASSERT_TRUE(d.left);
  EXPECT_EQ(d.left->currency, Currency::Cny);
  EXPECT_EQ(d.grant->millionths, 1000000);
  EXPECT_EQ(d.spendable, true);
  EXPECT_TRUE(parse_moonshot_balance(R"({"code":1,"data":{"available_balance":5}})").empty());
  BalanceReport m =
      parse_moonshot_balance(R"({"code":0,"data":{"available_balance":0,"voucher_balance":2}})");
  EXPECT_EQ(m.spendable, false);
  EXPECT_EQ(format_balance(m, 0),
            "cannot be spent from · 0.00 USD left · 2.00 USD of that a grant");
  EXPECT_FALSE(parse_limit_reset_answer(R"({"windows_reset":2})"));
  EXPECT_EQ(parse_limit_reset_answer(R"({"code":"ok","windows_reset":-1})"),
            (std::pair<std::string, uint32_t>{"ok", 0}));
  EXPECT_EQ(duration_label(90), "90s");
  EXPECT_EQ(format_balance(BalanceReport{}, 0), "usable; no sum was named");
}

TEST(BalanceReaders, JsonHelpers) {
  EXPECT_EQ(json_object_member(R"({"Data":{"a":1},"Success":true})", "Data"), R"({"a":1})");
  EXPECT_FALSE(json_object_member(R"({"Data":{"a":1},"Success":false})", "Data"));
  EXPECT_FALSE(json_object_member(R"({"Data":{"a":1},"success":"yes"})", "Data"));
  EXPECT_FALSE(json_object_member(R"({"Data":[1]})", "Data"));
  auto f = read_json_fields(R"({"a":" x ","b":1,"a":"y"})", {"a", "b", "c"});
  EXPECT_EQ(f[0], "y");
  EXPECT_EQ(f[1], "1");
  EXPECT_FALSE(f[2]);
}

}  // namespace
}  // namespace vx::ai
