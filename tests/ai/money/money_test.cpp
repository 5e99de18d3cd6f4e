#include "ai/money/money.h"

#include <gtest/gtest.h>

#include <optional>

namespace vx::ai {
namespace VX_UNITY_ID {

TEST(ParseMoneyAmount, ReadsDecimalsExactly) {
  struct Case {
    const char* text;
    int32_t scale;
    std::optional<int64_t> want;
  } cases[] = {
      {"12.345", 2, 1234},
      {"-0.5", 6, -500000},
      {"1.5e-1", 2, 15},
      {"5.", 0, 5},
      {".5", 1, 5},
      {"  7.25 ", 2, 725},
      {"+3", 6, 3000000},
      {"1E3", 0, 1000},
      {"12345", -3, 12},
      {"0.000000000000000000001", 6, 0},
      {"9223372036854775807", 0, 9223372036854775807},
      {".", 2, std::nullopt},
      {"1e", 2, std::nullopt},
      {"1e+", 2, std::nullopt},
      {"1,000", 2, std::nullopt},
      {"1 000", 2, std::nullopt},
      {"", 2, std::nullopt},
      {"-", 2, std::nullopt},
      {"1.2.3", 2, std::nullopt},
      {"9223372036854775808", 0, std::nullopt},
      {"1e99999999999", 0, std::nullopt},
      {"1e30", 0, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_money_amount(c.text, c.scale), c.want) << c.text;
}

TEST(ParseUtcDateTime, ReadsTimesAndAppliesOffsets) {
  const int64_t base = 1714558830;  // 2024-05-01T10:20:30Z
  struct Case {
    const char* text;
    std::optional<int64_t> want;
  } cases[] = {
      {"2024-05-01T10:20:30Z", base},
      {"2024-05-01T10:20:30", base},
      {"2024-05-01T10:20:30.999Z", base},
      {" 2024-05-01T10:20:30Z ", base},
      {"2024-05-01T10:20:30+02:00", base - 7200},
      {"2024-05-01T10:20:30.5-05:30", base + 5 * 3600 + 1800},
      {"2024-05-01T10:20:30+0100", base - 3600},
      {"1970-01-01T00:00:00Z", 0},
      {"2024-05-01T10:20:60Z", base + 30},
      {"2024-02-31T00:00:00Z", 1709337600},  // counts on into March
      {"1969-12-31T23:59:59Z", std::nullopt},
      {"1970-01-01T00:30:00+01:00", std::nullopt},
      {"2024-05-01 10:20:30", std::nullopt},
      {"2024-05-01T24:00:00", std::nullopt},
      {"2024-05-01T10:60:00", std::nullopt},
      {"2024-13-01T10:00:00", std::nullopt},
      {"2024-05-00T10:00:00", std::nullopt},
      {"2024-05T10:00:00", std::nullopt},
      {"2024-05-01T10:20:Z", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_utc_date_time(c.text), c.want) << c.text;
}

TEST(DaysFromCivil, MatchesKnownDates) {
  EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
  EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
  EXPECT_EQ(days_from_civil(1969, 12, 31), -1);
}

TEST(FormatMoney, KeepsTwoToSixFractionDigits) {
  struct Case {
    int64_t millionths;
    Currency currency;
    const char* want;
  } cases[] = {
      {-2500000, Currency::Usd, "-2.50 USD"},
      {1234567, Currency::Cny, "1.234567 CNY"},
      {0, Currency::Usd, "0.00 USD"},
      {1000001, Currency::Usd, "1.000001 USD"},
      {1500000, Currency::Usd, "1.50 USD"},
      {1234000, Currency::Usd, "1.234 USD"},
      {INT64_MIN, Currency::Usd, "-9223372036854.775808 USD"},
  };
  for (const Case& c : cases) {
    std::string out;
    format_money({c.millionths, c.currency}, out);
    EXPECT_EQ(out, c.want);
  }
}

}  // namespace
}  // namespace vx::ai
