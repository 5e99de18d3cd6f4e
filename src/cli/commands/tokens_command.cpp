// Reads the words of `tokens` and runs the report. Standard output carries the
// report alone; every message goes to standard error.
#include "cli/commands/tokens_command.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <memory>

#include "cli/accounts/model_cards.h"
#include "cli/exit_status.h"
#include "cli/std_writes.h"
#include "core/accounts/account.h"
#include "core/catalog/catalog.h"
#include "core/env.h"
#include "core/lang/lang.h"
#include "platform/files.h"
#include "platform/text/strings.h"
#include "platform/text/unicode_space.h"

namespace vx::cli {
namespace {

constexpr std::string_view kUsage = R"(vexmoor tokens — where a session's input tokens went

  vexmoor tokens [ID|--last]   this directory's session: the last one by
                               default, or the one named (as --resume takes it)
  --steps                      a row for every request, not every turn
  --top N                      how many of the heaviest blocks and files (15)
  --price IN/OUT               dollars a million tokens in and out (otherwise
                               the model catalog's list price)

Every request of a turn sends the whole history again, so a block costs its
size times the requests that carried it. The counts are the provider's where
the journal keeps them (since 27.09), otherwise four bytes a token.
)";

// A finite decimal number not below zero; infinities and NaN price nothing.
std::optional<double> read_price(std::string_view s) {
  s = platform::trim_unicode_space_lenient(s);
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty() || s.starts_with('-') || s.starts_with('+')) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v) || v < 0)
    return std::nullopt;
  return v;
}

std::optional<std::pair<double, double>> read_price_pair(std::string_view s) {
  const size_t slash = s.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto in = read_price(s.substr(0, slash));
  if (!in) return std::nullopt;
  auto out = read_price(s.substr(slash + 1));
  if (!out) return std::nullopt;
  return std::pair{*in, *out};
}

// The catalogue's list price of a `NAME@account` text, in dollars a million
// tokens: the account's own entry when it names a price, else the model looked
// up by name over the whole catalogue with versions compared as numbers.
core::session::ListPrice catalog_list_price(const platform::EnvLookup& env) {
  auto catalog =
      std::make_shared<core::ModelCatalog>(core::read_model_catalog(platform::config_dir(env)));
  return [catalog](const std::string& choice) { return catalog_prices(*catalog, choice); };
}

void tokens_error(std::string_view message) {
  std::string line = fmt::format("vexmoor tokens: {}\n", message);
  write_stderr(line);
}

}  // namespace

std::string_view tokens_usage_text() {
  return core::translate(kUsage);
}

std::expected<TokensArgs, std::string> parse_tokens_words(std::span<const std::string> words) {
  TokensArgs args;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "-h" || w == "--help" || w == "help") {
      args.help = true;
    } else if (w == "--last") {
      args.report.id.reset();
    } else if (w == "--steps") {
      args.report.steps = true;
    } else if (w == "--top") {
      if (i + 1 >= words.size())
        return std::unexpected(std::string(core::translate("--top wants a number")));
      const std::string& v = words[++i];
      auto n = platform::parse_plus_decimal(v);
      if (!n)
        return std::unexpected(
            fmt::format(fmt::runtime(core::translate("--top {}: not a number")), v));
      args.report.top = *n;
    } else if (w == "--price") {
      if (i + 1 >= words.size())
        return std::unexpected(std::string(core::translate("--price wants IN/OUT")));
      const std::string& v = words[++i];
      auto pair = read_price_pair(v);
      if (!pair)
        return std::unexpected(
            fmt::format(fmt::runtime(core::translate("--price {}: not IN/OUT")), v));
      args.report.price = *pair;
    } else if (w.starts_with('-')) {
      return std::unexpected(
          fmt::format(fmt::runtime(core::translate("{}: not a flag of tokens")), w));
    } else {
      args.report.id = w;
    }
  }
  return args;
}

int run_tokens_command(std::span<const std::string> words) {
  auto args = parse_tokens_words(words);
  if (!args) {
    write_stderr(fmt::format("vexmoor tokens: {}\n\n{}\n", args.error(), tokens_usage_text()));
    return kExitUsage;
  }
  if (args->help) {
    write_stdout(tokens_usage_text());
    return kExitOk;
  }
  const platform::EnvLookup& env = core::process_env();
  const auto data = platform::data_dir(env);
  if (!data) {
    tokens_error(core::translate("the session directory was not found: nowhere to look"));
    return kExitFailed;
  }
  const std::string dir = platform::sessions_dir(*data, platform::current_dir_or_dot()).string();
  auto report = core::session::tokens_report(dir, args->report, catalog_list_price(env));
  if (!report) {
    tokens_error(report.error());
    return kExitFailed;
  }
  (void)core::session::write_report_stdout(*report);
  return kExitOk;
}

}  // namespace vx::cli
