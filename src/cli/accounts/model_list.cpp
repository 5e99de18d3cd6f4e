// Model rows and cards of one account.
#include "cli/accounts/model_list.h"

#include <fmt/format.h>

#include <algorithm>

#include "ai/traits.h"
#include "cli/accounts/account_rows.h"
#include "cli/run/backend_open.h"
#include "core/accounts/account.h"
#include "core/lang/lang.h"
#include "core/providers/providers.h"
#include "core/session/signature.h"
#include "core/web/service.h"

namespace vx::cli {
namespace {

bool web_only(core::WebService kind) {
  using core::WebService;
  switch (kind) {
    case WebService::Firecrawl:
    case WebService::Brave:
    case WebService::Tavily:
    case WebService::Exa:
    case WebService::Onion:
    case WebService::ContextDev:
    case WebService::Captcha:
      return true;
    default:
      return false;
  }
}

ModelRow* find_row(std::vector<ModelRow>& rows, std::string_view name) {
  for (ModelRow& r : rows)
    if (r.name == name) return &r;
  return nullptr;
}

std::string context_text(uint64_t window, uint64_t widest) {
  if (window < widest) return fmt::format("{}/{}", compact_count(window), compact_count(widest));
  return compact_count(window);
}

ModelInfoCard card_for(const core::ProviderRow* row, const core::ModelCatalog& catalog,
                       std::string_view account, std::string_view model,
                       const std::optional<core::ModelCatalogInfo>& facts) {
  ModelInfoCard card;
  if (!row) {
    card[0] = core::translate("This build: provider support unknown");
  } else {
    const core::ProviderRow* serves =
        special_model_ids(*row, model, core::catalog_model_state(catalog, account, model));
    switch (serves->wire) {
      case ai::Wire::CheckerService:
        card[0] = core::translate("This build: permission checker only, not a working model");
        break;
      case ai::Wire::Cursor:
        card[0] = core::translate("This build: catalog only, turns are not supported");
        break;
      default:
        card[0] = core::translate("This build: conversational tools supported by the adapter");
    }
  }
  if (facts && facts->windows != 0) {
    if (facts->windows < facts->widest)
      card[1] =
          fmt::format(fmt::runtime(core::translate(
                          "Context: {} tokens, up to {} — /context window {} (provider catalog)")),
                      facts->windows, facts->widest, compact_count(facts->widest));
    else
      card[1] = fmt::format(fmt::runtime(core::translate("Context: {} tokens (provider catalog)")),
                            facts->windows);
  } else {
    card[1] = core::translate("Context: unknown");
  }
  card[2] = core::translate("Account access: unverified; a catalog entry is not an entitlement");
  card[3] = facts && facts->images
                ? core::translate("Images: taken in (provider catalog); reasoning not verified")
                : core::translate("Model-specific tools, images and reasoning: not verified");
  if (facts && (facts->input != 0 || facts->output != 0))
    card[4] = fmt::format(fmt::runtime(core::translate(
                              "Price: {} read · {} written per million tokens (provider catalog)")),
                          format_price(facts->input), format_price(facts->output));
  else
    card[4] = core::translate("Price: unknown; a subscription does not imply unlimited use");
  return card;
}

}  // namespace

std::string compact_count(uint64_t n) {
  if (n < 1000) return fmt::format("{}", n);
  if (n < 1000000) return fmt::format("{}k", n / 1000);
  const uint64_t m = n / 1000000, d = (n % 1000000) / 100000;
  return d != 0 ? fmt::format("{}.{}M", m, d) : fmt::format("{}M", m);
}

std::string format_price(uint64_t v) {
  const uint64_t whole = v / 1000000;
  const std::string fraction = fmt::format("{:06}", v % 1000000);
  size_t keep = 0;
  if (v >= 1000000) {
    keep = 2;
  } else if (v != 0) {
    keep = std::min<size_t>(fraction.find_first_not_of('0') + 2, 6);
  }
  std::string_view digits = std::string_view(fraction).substr(0, keep);
  while (digits.ends_with('0')) digits.remove_suffix(1);
  if (digits.empty()) return fmt::format("${}", whole);
  return fmt::format("${}.{}", whole, digits);
}

AccountModelListing model_info_text(const core::Accounts& accounts,
                                    const core::ModelCatalog& catalog,
                                    const ModelListRequest& request, uint64_t now, bool cards) {
  AccountModelListing out;
  auto address = core::parse_account_address(request.account);
  if (!address) return out;
  if (web_only(core::web_service_kind(address->provider))) {
    out.status = "Web-only account: configure the search chain in Session preferences";
    return out;
  }
  const std::string& account = request.account;
  const std::string_view provider = address->provider;
  const bool outside_catalog = provider == "codex" || provider == "claude-code";
  const bool antigravity = provider == "antigravity";
  out.subscription = outside_catalog;
  auto base_name = [&](std::string_view name) {
    return std::string(antigravity ? ai::split_effort_suffix(name).first : name);
  };

  const core::ModelCatalogAccount* entry =
      outside_catalog ? nullptr : core::find_catalog_entry(catalog, account);
  if (entry && entry->updated != 0) {
    out.catalog_age_known = true;
    out.catalog_age_days = now > entry->updated ? (now - entry->updated) / 86400 : 0;
  }
  const core::ProviderRow* row = core::find_provider(provider == "clef" ? "cloudflare" : provider);

  std::vector<ModelRow>& rows = out.rows;
  auto add = [&](std::string name, std::string tag) -> ModelRow* {
    if (find_row(rows, name)) return nullptr;
    rows.push_back(ModelRow{std::move(name), std::move(tag), {}, {}, 0, 0});
    return &rows.back();
  };
  for (const std::string& m : core::account_models(accounts, *address))
    add(base_name(m), provider == "claude-code" ? "" : "recent");
  if (row && row->default_model)
    if (ModelRow* r = add(std::string(*row->default_model), "default")) r->default_mark = 1;
  if (entry)
    for (size_t i = 0; i < entry->models.size(); ++i) {
      std::string tag;
      if (const uint64_t added = entry->value(core::CatalogKey::Added, i); added != 0)
        core::session::format_day_month(tag, static_cast<int64_t>(added),
                                        static_cast<int64_t>(now));
      add(base_name(entry->models[i]), std::move(tag));
    }
  for (const OutsideModel& m : request.outside) {
    if (ModelRow* r = find_row(rows, m.name)) {
      if (m.window != 0) r->context = compact_count(m.window);
      if (m.efforts != 0) r->efforts = m.efforts;
      continue;
    }
    rows.push_back(ModelRow{m.name,
                            m.plan_label.empty() ? "subscription" : m.plan_label,
                            m.window != 0 ? compact_count(m.window) : std::string{},
                            {},
                            m.efforts,
                            0});
  }
  // Pins are the person's own, so they count for every provider, from the exact entry only.
  const auto exact =
      std::find_if(catalog.accounts.begin(), catalog.accounts.end(),
                   [&](const core::ModelCatalogAccount& a) { return a.name == account; });
  if (exact != catalog.accounts.end())
    for (size_t i = 0; i < exact->models.size(); ++i) {
      if (exact->value(core::CatalogKey::Pinned, i) == 0) continue;
      const std::string name = base_name(exact->models[i]);
      if (ModelRow* r = find_row(rows, name)) {
        if (r->tag.empty()) r->tag = "added";
      } else {
        add(name, "added");
      }
    }

  for (ModelRow& r : rows) {
    if (r.context.empty())
      if (auto w = ai::context_window_for(account, r.name)) r.context = compact_count(*w);
    const auto facts = core::catalog_model_info(catalog, account, r.name);
    if (facts) {
      if (r.efforts == 0) r.efforts = facts->efforts;
      if (facts->windows != 0) r.context = context_text(facts->windows, facts->widest);
      if (facts->input != 0 || facts->output != 0)
        r.price = fmt::format("{}/{}", format_price(facts->input), format_price(facts->output));
      if (facts->images) r.tag = r.tag.empty() ? "images" : r.tag + " · images";
    }
    if (r.price.empty() && r.name.size() > 4 && r.name.ends_with(":free")) r.price = "free";
    if (cards) out.cards.emplace_back(r.name, card_for(row, catalog, account, r.name, facts));
  }
  out.status = account_status_text(accounts, *address, now);
  return out;
}

}  // namespace vx::cli
