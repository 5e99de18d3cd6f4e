// Exact readers for the amounts and times that provider answers carry as text:
// decimal money amounts as fixed-point integers and UTC date-times as Unix seconds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vx::ai {

enum class Currency : uint8_t { Usd, Cny };

// A money amount in millionths of its currency unit.
struct MoneyAmount {
  int64_t millionths = 0;
  Currency currency = Currency::Usd;
};

// Reads a decimal amount with an optional sign and exponent ("12.5", "-1.5e-3")
// as a count of units of 10^-scale; digits below the unit are dropped (rounded
// toward zero). None for any text it does not accept or any overflow.
std::optional<int64_t> parse_money_amount(std::string_view text, int32_t scale);

// Reads "YYYY-MM-DDTHH:MM:SS" with an optional fraction and an optional zone
// ("Z", "+02:00", "-0530") as Unix seconds; a zone offset is applied. None for
// anything else and for instants before 1970.
std::optional<int64_t> parse_utc_date_time(std::string_view text);

// Days since 1970-01-01 in the proleptic Gregorian calendar.
int64_t days_from_civil(int64_t year, unsigned month, unsigned day);

// Appends "1.50 USD": the fraction keeps at least two digits, at most six.
void format_money(const MoneyAmount& amount, std::string& out);

}  // namespace vx::ai
