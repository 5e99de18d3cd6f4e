// Who spent what on one piece of work (a turn, a fold, an advisor call, a
// task), the compact usage object of log lines, and the short text forms of
// token counts, durations, money and dates that the signature line shares.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/effort.h"
#include "json/json.h"
#include "json/jsonw.h"

namespace vx::core::session {

// A usage with its price. Money is in 10^-12 US dollars.
struct PricedUsage {
  std::optional<uint64_t> cost;
  uint64_t input = 0;
  uint64_t output = 0;
  uint64_t thinking = 0;
  uint64_t cache_read = 0;
  uint64_t cache_write = 0;
  uint64_t web_searches = 0;
  bool cost_partial = false;
  bool operator==(const PricedUsage&) const = default;
};

enum class SignatureOfKind : uint8_t { Turn, Fold, Advisor, Task };

struct SignatureModel {
  std::string model;
  bool fallback = false;
  bool limits = false;
  ai::EffortLevel effort = ai::EffortLevel::None;
  bool operator==(const SignatureModel&) const = default;
};

struct Signature {
  SignatureOfKind of = SignatureOfKind::Turn;
  std::string task_id;  // only for Task
  std::vector<SignatureModel> by;
  uint64_t ms = 0;
  uint64_t input = 0;
  uint64_t output = 0;
  uint64_t thinking = 0;
  std::optional<PricedUsage> request;
  std::optional<uint64_t> cost;
  bool cost_partial = false;
  std::string about;
  bool operator==(const Signature&) const = default;
};

Signature new_signature(std::string_view model);

// Appends the signature's keys to an open object.
void write_signature_fields(const Signature& s, json::JsonWriter& w);
// Writes the compact usage object as one value (the caller wrote its key).
void write_log_usage(const PricedUsage& u, json::JsonWriter& w);

[[nodiscard]] json::JsonResult<PricedUsage> read_log_usage(json::JsonCursor& c);
[[nodiscard]] json::JsonResult<Signature> read_signature_object(json::JsonCursor& c);
// A subagent's `{"type":"signature",...}` line; none for anything else.
std::optional<Signature> parse_signature_event(std::string_view line);

std::string format_signature_line(const Signature& s);
void format_signature_models(std::string& out, const std::vector<SignatureModel>& models);
void format_signature_cost(std::string& out, const Signature& s);
void format_money_approx(std::string& out, std::optional<uint64_t> cost, bool partial);
// Appends an amount of 10^-12 dollars rounded to the cent: "<$0.01" below half
// a cent, "$1.23", and whole dollars only from $100 on. Every sum of money
// the interface shows goes through it; an estimate's "~" is the caller's.
void push_dollars(uint64_t amount, std::string& out);
void format_duration_ms(std::string& out, uint64_t ms);
void format_token_count(std::string& out, uint64_t n);
void format_day_month(std::string& out, int64_t seconds, int64_t reference);

}  // namespace vx::core::session
