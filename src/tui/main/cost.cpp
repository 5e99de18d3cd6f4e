// Sums stop at the largest amount instead of wrapping.
#include "tui/main/cost.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "ai/money/usage.h"
#include "core/catalog/catalog.h"
#include "core/turn/event_record.h"
#include "core/turn/fold_request.h"

namespace vx::tui {
namespace {

bool used_tokens(const core::session::PricedUsage& u) {
  return u.input + u.output + u.cache_read + u.cache_write != 0;
}

std::optional<std::uint64_t> priced(const ModelPrice& price, std::string_view account,
                                    const core::session::PricedUsage& u) {
  core::ModelCatalogInfo info;
  info.input = price.input;
  info.output = price.output;
  ai::Usage usage;
  usage.input = u.input;
  usage.output = u.output;
  usage.cache_read = u.cache_read;
  usage.cache_write = u.cache_write;
  return core::price_usage(&info, account, usage);
}

void add_money(SessionSpend& spend, std::uint64_t cost) {
  spend.priced = true;
  spend.total = ai::sat_add(spend.total, cost);
}

// Prices the usage; without a usable price, the usage's tokens make the total partial.
void add_priced(SessionSpend& spend, const std::optional<ModelPrice>& price,
                std::string_view account, const core::session::PricedUsage& u) {
  std::optional<std::uint64_t> cost;
  if (price) cost = priced(*price, account, u);
  if (cost) add_money(spend, *cost);
  else spend.partial = spend.partial || used_tokens(u);
}

std::optional<std::uint64_t> read_number(std::string_view s) {
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

std::optional<ModelPrice> read_price_line(std::string_view line) {
  const std::size_t t1 = line.find('\t');
  if (t1 == std::string_view::npos) return std::nullopt;
  const std::string_view rest = line.substr(t1 + 1);
  const std::size_t t2 = rest.find('\t');
  if (t2 == std::string_view::npos) return std::nullopt;
  const auto in = read_number(rest.substr(0, t2));
  const auto out = read_number(rest.substr(t2 + 1));
  if (!in || !out || (*in == 0 && *out == 0)) return std::nullopt;
  return ModelPrice{*in, *out};
}

void add_detailed(SessionSpend& spend, const core::session::Signature& sig) {
  const core::session::PricedUsage& u = *sig.request;
  if (u.cost_partial) spend.partial = true;
  if (u.cost) add_money(spend, *u.cost);
  if (sig.by.empty()) {
    spend.partial = spend.partial || used_tokens(u);
    return;
  }
  const std::string_view text = sig.by.front().model;
  const std::size_t at = text.find('@');
  if (at == std::string_view::npos) {
    spend.partial = spend.partial || used_tokens(u);
    return;
  }
  const std::string_view model = text.substr(0, at);
  const std::string_view account = text.substr(at + 1);
  const SpendModel& c = spend.current;
  const bool is_current = model == c.model && account == c.account;
  if (is_current && c.price_known) {
    add_priced(spend, c.price, account, u);
    return;
  }
  auto row = std::find_if(spend.rows.begin(), spend.rows.end(), [&](const ModelSpendRow& r) {
    return r.model == model && r.account == account;
  });
  if (row == spend.rows.end()) {
    ModelSpendRow fresh;
    fresh.model = std::string(model);
    fresh.account = std::string(account);
    fresh.current = is_current;
    row = spend.rows.insert(spend.rows.end(), std::move(fresh));
  }
  if (row->price) {
    add_priced(spend, row->price, account, u);
  } else if (row->unpriceable) {
    spend.partial = spend.partial || used_tokens(u);
  } else {
    core::add_usage(row->usage, u);
  }
}

}  // namespace

void add_turn_cost(SessionSpend& spend, const core::session::Signature& sig) {
  spend.partial = spend.partial || sig.cost_partial;
  if (sig.cost) {
    add_money(spend, *sig.cost);
  } else if (sig.request) {
    add_detailed(spend, sig);
  } else if (sig.input + sig.output != 0) {
    spend.partial = true;
  }
}

void set_spend_model(SessionSpend& spend, std::string_view model, std::string_view account) {
  if (spend.current.model == model && spend.current.account == account) return;
  spend.current = SpendModel{std::string(model), std::string(account), std::nullopt, false, false};
  for (ModelSpendRow& r : spend.rows) r.current = r.model == model && r.account == account;
}

void set_spend_price(SessionSpend& spend, std::string_view model, std::string_view account,
                     std::string_view price_line) {
  SpendModel& c = spend.current;
  if (c.model != model || c.account != account) return;
  c.price_known = true;
  c.price = read_price_line(price_line);
  for (ModelSpendRow& r : spend.rows) {
    if (r.model != model || r.account != account) continue;
    r.price = c.price;
    r.unpriceable = !c.price;
    add_priced(spend, c.price, account, std::exchange(r.usage, {}));
  }
}

}  // namespace vx::tui
