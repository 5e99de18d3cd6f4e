// Fixed-point money amounts and UTC time stamps without floating point.
#include "ai/money/money.h"

#include <fmt/format.h>

#include <limits>

#include "platform/text/strings.h"

namespace vx::ai {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

using platform::trim_spaces;

bool all_digits(std::string_view s) {
  for (char c : s)
    if (!is_digit(c)) return false;
  return true;
}

// An optional '+' and one or more digits; none on overflow of T.
template <typename T>
std::optional<T> plus_decimal_as(std::string_view s) {
  auto v = platform::parse_plus_decimal(s, std::numeric_limits<T>::max());
  if (!v) return std::nullopt;
  return static_cast<T>(*v);
}

std::optional<int32_t> parse_exponent(std::string_view s) {
  auto v = platform::parse_signed_decimal(s);
  if (!v || *v < std::numeric_limits<int32_t>::min() || *v > std::numeric_limits<int32_t>::max())
    return std::nullopt;
  return static_cast<int32_t>(*v);
}

// Splits at the first two separators into three pieces.
bool split_at_two(std::string_view s, char sep, std::string_view (&out)[3]) {
  size_t a = s.find(sep);
  if (a == std::string_view::npos) return false;
  size_t b = s.find(sep, a + 1);
  if (b == std::string_view::npos) return false;
  out[0] = s.substr(0, a);
  out[1] = s.substr(a + 1, b - a - 1);
  out[2] = s.substr(b + 1);
  return true;
}

}  // namespace

std::optional<int64_t> parse_money_amount(std::string_view text, int32_t scale) {
  std::string_view s = trim_spaces(text);
  if (s.empty()) return std::nullopt;
  bool negative = false;
  if (s.front() == '+' || s.front() == '-') {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;

  int32_t exponent = 0;
  size_t e = s.find_first_of("eE");
  std::string_view mantissa = s;
  if (e != std::string_view::npos) {
    auto ex = parse_exponent(s.substr(e + 1));
    if (!ex) return std::nullopt;
    exponent = *ex;
    mantissa = s.substr(0, e);
  }

  std::string_view int_part = mantissa, frac_part;
  size_t dot = mantissa.find('.');
  if (dot != std::string_view::npos) {
    int_part = mantissa.substr(0, dot);
    frac_part = mantissa.substr(dot + 1);
    if (int_part.empty() && frac_part.empty()) return std::nullopt;
  } else if (int_part.empty()) {
    return std::nullopt;
  }
  if (!all_digits(int_part) || !all_digits(frac_part)) return std::nullopt;

  int32_t shift = 0;
  if (frac_part.size() > size_t(std::numeric_limits<int32_t>::max())) return std::nullopt;
  if (__builtin_add_overflow(scale, exponent, &shift) ||
      __builtin_sub_overflow(shift, int32_t(frac_part.size()), &shift))
    return std::nullopt;

  int64_t value = 0;
  for (std::string_view part : {int_part, frac_part}) {
    for (char c : part) {
      if (__builtin_mul_overflow(value, int64_t(10), &value) ||
          __builtin_add_overflow(value, int64_t(c - '0'), &value))
        return std::nullopt;
    }
  }
  if (shift > 0) {
    for (int32_t i = 0; i < shift; ++i) {
      if (__builtin_mul_overflow(value, int64_t(10), &value)) return std::nullopt;
      if (value == 0) break;
    }
  } else {
    for (int64_t i = shift; i < 0 && value != 0; ++i) value /= 10;
  }
  return negative ? -value : value;
}

int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;                                    // [0, 399]
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;  // [0, 365]
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;            // [0, 146096]
  return era * 146097 + doe - 719468;
}

std::optional<int64_t> parse_utc_date_time(std::string_view text) {
  std::string_view s = trim_spaces(text);
  size_t t = s.find('T');
  if (t == std::string_view::npos) return std::nullopt;
  std::string_view date = s.substr(0, t), time = s.substr(t + 1);

  std::string_view d[3], t3[3];
  if (!split_at_two(date, '-', d) || !split_at_two(time, ':', t3)) return std::nullopt;
  auto year = plus_decimal_as<int64_t>(d[0]);
  auto month = plus_decimal_as<uint32_t>(d[1]);
  auto day = plus_decimal_as<uint32_t>(d[2]);
  if (!year || !month || !day || *month < 1 || *month > 12 || *day < 1 || *day > 31)
    return std::nullopt;
  // Keeps the day arithmetic far from overflow; no provider speaks of such years.
  if (*year > 1'000'000) return std::nullopt;

  auto hour = plus_decimal_as<uint32_t>(t3[0]);
  auto minute = plus_decimal_as<uint32_t>(t3[1]);
  std::string_view rest = t3[2];
  size_t n = 0;
  while (n < rest.size() && is_digit(rest[n])) ++n;
  if (n == 0) return std::nullopt;
  auto second = plus_decimal_as<uint32_t>(rest.substr(0, n));
  if (!hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 60)
    return std::nullopt;
  rest.remove_prefix(n);

  // A fraction of a second is dropped; a zone offset moves the instant to UTC.
  if (!rest.empty() && (rest.front() == '.' || rest.front() == ',')) {
    size_t k = 1;
    while (k < rest.size() && is_digit(rest[k])) ++k;
    rest.remove_prefix(k);
  }
  int64_t offset = 0;
  if (rest.size() >= 3 && (rest.front() == '+' || rest.front() == '-') && is_digit(rest[1]) &&
      is_digit(rest[2])) {
    int64_t oh = (rest[1] - '0') * 10 + (rest[2] - '0');
    int64_t om = 0;
    std::string_view mm = rest.substr(3);
    if (!mm.empty() && mm.front() == ':') mm.remove_prefix(1);
    if (mm.size() >= 2 && is_digit(mm[0]) && is_digit(mm[1]))
      om = (mm[0] - '0') * 10 + (mm[1] - '0');
    if (oh <= 23 && om <= 59) offset = (rest.front() == '-' ? -1 : 1) * (oh * 3600 + om * 60);
  }

  int64_t days = days_from_civil(*year, *month, *day);
  if (days < 0) return std::nullopt;
  int64_t secs = days * 86400 + int64_t(*hour) * 3600 + int64_t(*minute) * 60 + *second - offset;
  if (secs < 0) return std::nullopt;
  return secs;
}

void format_money(const MoneyAmount& amount, std::string& out) {
  uint64_t v = uint64_t(amount.millionths);
  if (amount.millionths < 0) {
    out.push_back('-');
    v = ~v + 1;  // the absolute value, INT64_MIN included
  }
  uint64_t whole = v / 1000000, frac = v % 1000000;
  int digits = 6;
  while (digits > 2 && frac % 10 == 0) {
    frac /= 10;
    --digits;
  }
  fmt::format_to(std::back_inserter(out), "{}.{:0{}} {}", whole, frac, digits,
                 amount.currency == Currency::Usd ? "USD" : "CNY");
}

}  // namespace vx::ai
