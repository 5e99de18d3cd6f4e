// Where a session's input tokens went: the analysis of one branch into the
// requests the session made and the blocks of history each one carried, the
// `tokens` report over it with its savings estimates, and the breakdown of a
// live history by kind of content.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/message.h"
#include "core/session/signature.h"
#include "core/session/tree.h"

namespace vx::core::session {

enum class BlockKind : uint8_t {
  Summary = 0,
  YourMessages = 1,
  Answers = 2,
  Thinking = 3,
  ToolCalls = 4,
  ToolResults = 5,
  Attachments = 6,
};

struct SpendPrice {
  bool priced = false;
  double input_price = 0;   // dollars a million tokens
  double output_price = 0;  // dollars a million tokens
  double cache_write_factor = 1.0;
  bool thinking_carried = true;
};

struct SpendBlock {
  std::string name;
  std::string label;
  std::string argument_text;
  uint64_t size = 0;
  uint64_t first = 0;
  uint64_t end = UINT64_MAX;
  uint64_t turn = 0;
  BlockKind kind = BlockKind::Summary;
};

struct SpendRequest {
  bool cost_present = false;
  uint64_t cost = 0;  // 10^-12 dollars
  uint64_t input = 0;
  uint64_t output = 0;
  uint64_t cache_read = 0;
  uint64_t cache_write = 0;
  uint64_t web_searches = 0;
  bool cost_partial = false;
  uint64_t history_bytes = 0;
  uint64_t turn = 0;
  bool counted = false;
  bool after_fold = false;
};

struct SpendModel {
  SpendPrice price;
  std::string model;
  std::vector<SpendRequest> requests;
  std::vector<SpendBlock> blocks;
  std::vector<Signature> fold_signatures;
  std::vector<double> scale;
  std::vector<double> token_cost;
  std::vector<double> scale_sums{0.0};
  std::vector<double> cost_sums{0.0};
  uint64_t base = 0;
  uint64_t folds = 0;
  uint64_t clearings = 0;
  uint64_t user_turns = 0;

  // A block's share of the input tokens, and of the money, of the requests
  // that carried it.
  double block_tokens(const SpendBlock& b) const;
  double block_money(const SpendBlock& b) const;
};

SpendModel analyse_spend(const std::vector<RecordWithUsage>& records, const SpendPrice& price);

// Counts that saturate at all ones instead of wrapping.
inline uint64_t sat_add(uint64_t a, uint64_t b) {
  return a + b < a ? UINT64_MAX : a + b;
}

// Tokens an image sent to a model stands for.
uint64_t image_token_estimate(uint32_t w, uint32_t h);

// The first non-empty trimmed line, cut to 60 characters with "…".
std::string first_line_label(std::string_view text);

// The report's small text forms.
std::string spend_block_label(BlockKind kind);
std::string spend_token_text(double v);
std::string spend_money_text(double dollars);
std::string share_percent_text(double part, double whole);
std::string count_with_noun(uint64_t n, std::string_view singular, std::string_view plural);

struct SavingsMeasure {
  std::string name;
  double tokens = 0;
  double money = 0;
  double extra = 0;
};
SavingsMeasure measure_tool_clearing(const SpendModel& m, uint64_t threshold);
SavingsMeasure measure_bash_cap(const SpendModel& m, uint64_t cap);
SavingsMeasure measure_fold_threshold(const SpendModel& m, uint64_t threshold);
std::vector<SavingsMeasure> savings_measures(const SpendModel& m);

// The report from its first line to the end of the savings section.
std::string spend_report(const SpendModel& m, uint64_t top, bool steps);

// The whole `tokens` command over a session directory: the log named by `id`
// (or the most recent one), priced by `price` or else by `list_price` of the
// model. Errors are the sentences the command prints.
struct TokensOptions {
  std::optional<std::string> id;
  uint64_t top = 15;
  bool steps = false;
  std::optional<std::pair<double, double>> price;
};
// The provider of the account after the first "@", up to its "/"; empty without "@".
[[nodiscard]] std::string_view provider_part(std::string_view choice);
// The two providers that price a cache write at 1.25 times the input.
[[nodiscard]] bool is_kimi_or_anthropic(std::string_view provider);

using ListPrice = std::function<std::optional<std::pair<double, double>>(const std::string& model)>;
[[nodiscard]] std::expected<std::string, std::string> tokens_report(const std::string& dir,
                                                                    const TokensOptions& options,
                                                                    const ListPrice& list_price);

// Writes the report to standard output; a reader that went away (EPIPE) ends
// the writing quietly instead of failing the command.
[[nodiscard]] bool write_report_stdout(std::string_view text);

// The history of a live session by kind of content, for the context views.
struct BreakdownRow {
  std::string label;
  uint64_t count = 0;
  uint64_t bytes = 0;
  uint64_t tokens = 0;
  bool operator==(const BreakdownRow&) const = default;
};
std::vector<BreakdownRow> context_breakdown(const std::vector<ai::Message>& messages,
                                            bool summary_first);
std::vector<uint64_t> breakdown_tokens(const std::vector<BreakdownRow>& rows, uint64_t measured,
                                       bool has_measure);

}  // namespace vx::core::session
