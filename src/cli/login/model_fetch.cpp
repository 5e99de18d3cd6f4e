// Provider model lists read into catalogue entries.
#include "cli/login/model_fetch.h"

#include <fmt/format.h>

#include <limits>
#include <tuple>

#include "ai/dialects/connect.h"
#include "ai/money/money.h"
#include "cli/login/common.h"
#include "cli/login/model_prices.h"
#include "cli/oauth/requests.h"
#include "cli/run/backend_open.h"
#include "cli/run/endpoint.h"
#include "cli/run/endpoint_addresses.h"
#include "core/accounts/balance_query.h"
#include "core/lang/lang.h"
#include "json/json.h"
#include "platform/check.h"
#include "platform/text/utf8.h"

namespace vx::cli {

uint64_t plain_whole_number(std::string_view raw) {
  if (raw.empty()) return 0;
  uint64_t n = 0;
  for (char ch : raw) {
    if (ch < '0' || ch > '9') return 0;
    const uint64_t d = static_cast<uint64_t>(ch - '0');
    if (n > (std::numeric_limits<uint64_t>::max() - d) / 10) return 0;
    n = n * 10 + d;
  }
  return n;
}

uint64_t leading_date_seconds(std::string_view text) {
  if (text.size() < 10 || text[4] != '-' || text[7] != '-') return 0;
  auto num = [&](size_t at, size_t len) { return plain_whole_number(text.substr(at, len)); };
  const uint64_t y = num(0, 4), m = num(5, 2), d = num(8, 2);
  if (y < 1970 || m < 1 || m > 12 || d < 1 || d > 31) return 0;
  return static_cast<uint64_t>(ai::days_from_civil(static_cast<int64_t>(y),
                                                   static_cast<unsigned>(m),
                                                   static_cast<unsigned>(d))) * 86400;
}

namespace {

using json::JsonCursor;
using json::JsonResult;

constexpr uint64_t kModelListCap = 16u << 20;

std::string unreadable_text() { return tr("the answer does not look like a model list"); }

JsonResult<uint64_t> read_whole(JsonCursor& c) {
  auto raw = json::json_raw_value(c);
  if (!raw) return std::unexpected(raw.error());
  return plain_whole_number(*raw);
}

// Begins the array at the cursor and answers true; a value of another kind is
// skipped and answers false.
JsonResult<bool> begin_array_or_skip(JsonCursor& c) {
  if (json_peek(c) != '[') {
    if (auto r = json::json_skip_value(c); !r) return std::unexpected(r.error());
    return false;
  }
  if (auto r = json::json_begin_array(c); !r) return std::unexpected(r.error());
  return true;
}

// Whether the array holds the string; another kind is skipped and answers false.
JsonResult<bool> array_holds(JsonCursor& c, std::string_view word) {
  if (!VX_TRY(begin_array_or_skip(c))) return false;
  bool found = false;
  while (true) {
    auto more = json::json_next_element(c);
    if (!more) return std::unexpected(more.error());
    if (!*more) return found;
    if (json_peek(c) == '"') {
      auto s = json::json_read_string(c);
      if (!s) return std::unexpected(s.error());
      found = found || json::json_string_equals(*s, word);
    } else if (auto r = json::json_skip_value(c); !r) {
      return std::unexpected(r.error());
    }
  }
}

#define VX_READ(var, expr)                              \
  auto var = (expr);                                    \
  if (!var) return std::unexpected(var.error())

struct Entry {
  core::ModelCatalogInfo info;
  std::optional<std::string> id, name;
  bool usable = true;
};

JsonResult<void> read_modalities(JsonCursor& c, Entry& e) {
  if (json_peek(c) != '{') return json::json_skip_value(c);
  VX_READ(begin, json::json_begin_object(c));
  while (true) {
    VX_READ(key, json::json_next_key(c));
    if (!*key) return {};
    const json::JsonStr k = **key;
    if (json::json_string_equals(k, "input") || json::json_string_equals(k, "input_modalities")) {
      VX_READ(has, array_holds(c, "image"));
      e.info.images = *has;
    } else if (json::json_string_equals(k, "output") ||
               json::json_string_equals(k, "output_modalities")) {
      VX_READ(has, array_holds(c, "decisions"));
      e.info.decides = *has;
    } else if (auto r = json::json_skip_value(c); !r) {
      return r;
    }
  }
}

JsonResult<uint64_t> read_tiers(JsonCursor& c) {
  if (!VX_TRY(begin_array_or_skip(c))) return 0;
  uint64_t tiers = 0;
  while (true) {
    VX_READ(more, json::json_next_element(c));
    if (!*more) return tiers;
    if (json_peek(c) != '{') {
      if (auto r = json::json_skip_value(c); !r) return std::unexpected(r.error());
      continue;
    }
    VX_READ(open, json::json_begin_object(c));
    while (true) {
      VX_READ(key, json::json_next_key(c));
      if (!*key) break;
      if (!json::json_string_equals(**key, "id")) {
        if (auto r = json::json_skip_value(c); !r) return std::unexpected(r.error());
        continue;
      }
      VX_READ(id, string_or_skip(c));
      if (*id == "priority") tiers |= 1;
      if (*id == "ultrafast") tiers |= 2;
    }
  }
}

JsonResult<uint64_t> read_widest(JsonCursor& c) {
  if (!VX_TRY(begin_array_or_skip(c))) return 0;
  uint64_t widest = 0;
  while (true) {
    VX_READ(more, json::json_next_element(c));
    if (!*more) return widest;
    VX_READ(n, read_whole(c));
    widest = std::max(widest, *n);
  }
}

// One model object of the general list; none when it is to be skipped.
JsonResult<std::optional<core::ModelCatalogInfo>> read_general_model(JsonCursor& c) {
  if (json_peek(c) != '{') return std::unexpected(json::JsonError{c.pos, json::JsonErrorKind::UnexpectedByte});
  VX_READ(begin, json::json_begin_object(c));
  Entry e;
  auto name_value = [&](std::optional<std::string>& slot) -> JsonResult<void> {
    if (json_peek(c) != '"') return std::unexpected(json::JsonError{c.pos, json::JsonErrorKind::UnexpectedByte});
    VX_READ(s, json::read_json_string_token(c));
    slot = std::move(*s);
    return {};
  };
  while (true) {
    VX_READ(key, json::json_next_key(c));
    if (!*key) break;
    const json::JsonStr k = **key;
    auto is = [&](std::string_view name) { return json::json_string_equals(k, name); };
    JsonResult<void> done{};
    if (is("id") || is("slug") || is("modelId")) {
      done = name_value(e.id);
    } else if (is("name")) {
      done = name_value(e.name);
    } else if (is("created")) {
      VX_READ(n, read_whole(c));
      e.info.added = *n;
    } else if (is("created_at")) {
      VX_READ(s, string_or_skip(c));
      e.info.added = *s ? leading_date_seconds(**s) : 0;
    } else if (is("context_window") || is("context_length") || is("inputTokenLimit") ||
               is("max_input_tokens")) {
      VX_READ(n, read_whole(c));
      e.info.windows = *n;
    } else if (is("context_windows")) {
      VX_READ(n, read_widest(c));
      e.info.widest = *n;
    } else if (is("input_modalities")) {
      VX_READ(has, array_holds(c, "image"));
      e.info.images = *has;
    } else if (is("modalities") || is("architecture")) {
      done = read_modalities(c, e);
    } else if (is("pricing")) {
      VX_READ(p, read_pricing(c));
      std::tie(e.info.input, e.info.output) = *p;
    } else if (is("prompt_text_token_price") || is("completion_text_token_price")) {
      VX_READ(n, read_whole(c));
      const uint64_t v = *n > std::numeric_limits<uint64_t>::max() / 100
                             ? std::numeric_limits<uint64_t>::max()
                             : *n * 100;
      (is("prompt_text_token_price") ? e.info.input : e.info.output) = v;
    } else if (is("effort")) {
      VX_READ(b, read_effort_entry(c));
      e.info.efforts = *b;
    } else if (is("reasoning")) {
      VX_READ(b, read_reasoning_object(c));
      e.info.efforts = *b;
    } else if (is("reasoning_efforts") || is("supported_reasoning_levels")) {
      VX_READ(b, read_effort_level_objects(c));
      e.info.efforts = *b;
    } else if (is("capabilities")) {
      VX_READ(b, read_effort_capabilities(c));
      e.info.efforts = *b;
    } else if (is("service_tiers")) {
      VX_READ(t, read_tiers(c));
      e.info.tiers = *t;
    } else if (is("supported_parameters")) {
      VX_READ(has, array_holds(c, "tools"));
      if (!*has) e.usable = false;
    } else if (is("endpoints")) {
      VX_READ(has, array_holds(c, "chat_completions"));
      if (!*has) e.usable = false;
    } else if (is("status")) {
      VX_READ(s, string_or_skip(c));
      if (*s == "retired") e.usable = false;
    } else {
      done = json::json_skip_value(c);
    }
    if (!done) return std::unexpected(done.error());
  }
  if (!e.id && !e.name) return std::nullopt;
  if (e.id) {
    e.info.name = std::move(*e.id);
  } else {
    std::string_view n = *e.name;
    while (n.starts_with("models/")) n.remove_prefix(7);
    e.info.name = std::string(n);
  }
  if (!e.usable && !e.info.decides) return std::nullopt;
  return std::optional<core::ModelCatalogInfo>(std::move(e.info));
}

using ModelReader = JsonResult<std::optional<core::ModelCatalogInfo>> (*)(JsonCursor&);

// The models of one array of the answer, each read by `read`; entries it skips stay out.
JsonResult<void> read_model_array(JsonCursor& c, ModelReader read,
                                  std::vector<core::ModelCatalogInfo>& out) {
  VX_READ(open, json::json_begin_array(c));
  while (true) {
    VX_READ(more, json::json_next_element(c));
    if (!*more) return {};
    VX_READ(model, read(c));
    if (*model) out.push_back(std::move(**model));
  }
}

JsonResult<ModelList> read_general(std::string_view body) {
  JsonCursor c(body);
  if (json_peek(c) != '{') return std::unexpected(json::JsonError{c.pos, json::JsonErrorKind::UnexpectedByte});
  VX_READ(begin, json::json_begin_object(c));
  ModelList list;
  while (true) {
    VX_READ(key, json::json_next_key(c));
    if (!*key) return list;
    const json::JsonStr k = **key;
    if (json::json_string_equals(k, "data") || json::json_string_equals(k, "models")) {
      if (json_peek(c) != '[') {
        if (auto r = json::json_skip_value(c); !r) return std::unexpected(r.error());
        continue;
      }
      list.entries.clear();
      if (auto r = read_model_array(c, read_general_model, list.entries); !r)
        return std::unexpected(r.error());
    } else if (json::json_string_equals(k, "has_more")) {
      VX_READ(raw, json::json_raw_value(c));
      list.more = list.more || *raw == "true";
    } else if (json::json_string_equals(k, "nextPageToken")) {
      VX_READ(raw, json::json_raw_value(c));
      list.more = list.more || raw->size() >= 3;
    } else if (auto r = json::json_skip_value(c); !r) {
      return std::unexpected(r.error());
    }
  }
}

JsonResult<std::optional<core::ModelCatalogInfo>> read_cloudflare_model(JsonCursor& c) {
  if (json_peek(c) != '{') {
    if (auto r = json::json_skip_value(c); !r) return std::unexpected(r.error());
    return std::nullopt;
  }
  VX_READ(begin, json::json_begin_object(c));
  core::ModelCatalogInfo info;
  bool text_generation = true;
  bool tools = false;
  while (true) {
    VX_READ(key, json::json_next_key(c));
    if (!*key) break;
    const json::JsonStr k = **key;
    if (json::json_string_equals(k, "name")) {
      VX_READ(s, string_or_skip(c));
      info.name = s->value_or("");
    } else if (json::json_string_equals(k, "created_at")) {
      VX_READ(s, string_or_skip(c));
      info.added = *s ? leading_date_seconds(**s) : 0;
    } else if (json::json_string_equals(k, "task") && json_peek(c) == '{') {
      VX_READ(open, json::json_begin_object(c));
      while (true) {
        VX_READ(tk, json::json_next_key(c));
        if (!*tk) break;
        if (!json::json_string_equals(**tk, "name")) {
          if (auto r = json::json_skip_value(c); !r) return std::unexpected(r.error());
          continue;
        }
        VX_READ(s, string_or_skip(c));
        text_generation = *s == "Text Generation";
      }
    } else if (json::json_string_equals(k, "properties") && json_peek(c) == '[') {
      VX_READ(open, json::json_begin_array(c));
      while (true) {
        VX_READ(more, json::json_next_element(c));
        if (!*more) break;
        VX_READ(p, read_cloudflare_property(c));
        if (p->set_prices) std::tie(info.input, info.output) = std::pair{p->input, p->output};
        if (p->set_images) info.images = p->images;
        if (p->set_windows) info.windows = p->windows;
        if (p->set_efforts) info.efforts = p->efforts;
        tools = tools || p->function_calling;
      }
    } else if (auto r = json::json_skip_value(c); !r) {
      return std::unexpected(r.error());
    }
  }
  if (info.name.empty() || !text_generation) return std::nullopt;
  if (info.name == "@cf/cloudflare/clef" || info.name == "@cf/cloudflare/clef-flash") {
    info.name = info.name.substr(std::string_view("@cf/cloudflare/").size());
    return std::optional(std::move(info));
  }
  if (!tools) return std::nullopt;
  info.name.erase(0, info.name.find_first_not_of('@'));
  return std::optional(std::move(info));
}

JsonResult<ModelList> read_cloudflare(std::string_view body) {
  JsonCursor c(body);
  if (json_peek(c) != '{') return std::unexpected(json::JsonError{c.pos, json::JsonErrorKind::UnexpectedByte});
  VX_READ(begin, json::json_begin_object(c));
  ModelList list;
  while (true) {
    VX_READ(key, json::json_next_key(c));
    if (!*key) return list;
    const json::JsonStr k = **key;
    if (json::json_string_equals(k, "result") && json_peek(c) == '[') {
      if (auto r = read_model_array(c, read_cloudflare_model, list.entries); !r)
        return std::unexpected(r.error());
    } else if (json::json_string_equals(k, "result_info") && json_peek(c) == '{') {
      VX_READ(open, json::json_begin_object(c));
      uint64_t count = 0, per_page = 0;
      while (true) {
        VX_READ(ik, json::json_next_key(c));
        if (!*ik) break;
        const bool is_count = json::json_string_equals(**ik, "count");
        const bool is_per_page = json::json_string_equals(**ik, "per_page");
        VX_READ(n, read_whole(c));
        if (is_count) count = *n;
        if (is_per_page) per_page = *n;
      }
      list.more = per_page >= 1 && count >= per_page;
    } else if (auto r = json::json_skip_value(c); !r) {
      return std::unexpected(r.error());
    }
  }
}

#undef VX_READ

// The protobuf answer's entries keep their id as the model's name and their window.
ModelList read_devin(std::string_view body) {
  ModelList list;
  for (ai::DevinModel& m : ai::parse_devin_model_configs(body)) {
    core::ModelCatalogInfo info;
    info.name = std::move(m.id);
    info.windows = m.window;
    list.entries.push_back(std::move(info));
  }
  return list;
}

}  // namespace

std::expected<ModelList, ModelListError> read_model_list_answer(std::string_view provider,
                                                                std::string_view body) {
  JsonResult<ModelList> list = provider == "devin"        ? read_devin(body)
                               : provider == "cloudflare" ? read_cloudflare(body)
                                                          : read_general(body);
  if (!list) return std::unexpected(ModelListError{unreadable_text(), false});
  if (list->entries.empty()) return std::unexpected(ModelListError{tr("the server named no models"), false});
  return std::move(*list);
}

std::expected<ModelList, ModelListError> parse_model_list(const core::ProviderRow& row,
                                                          const AccountCredential& credential) {
  auto spoken = check_custom_endpoint(row, credential);
  if (!spoken) return std::unexpected(ModelListError{spoken.error(), false});
  const core::ProviderRow& dialect = **spoken;
  std::string address = model_list_address(dialect, credential);
  if (auto slash = address.rfind('/'); slash != std::string::npos &&
                                       std::string_view(address).substr(slash + 1) == "key")
    address = address.substr(0, slash) + "/models";
  if (address.empty()) {
    ModelList list;
    if (row.default_model) {
      list.entries.emplace_back();
      list.entries.back().name = std::string(*row.default_model);
    }
    return list;
  }
  const bool anthropic_custom = row.name == "custom" && credential.api == "anthropic";
  if (row.name == "anthropic" || anthropic_custom)
    address += "?limit=1000";
  else if (row.name == "openrouter")
    address += "?output_modalities=text,decisions";
  else if (row.name == "google")
    address += "?pageSize=1000";
  auto answer = provider_api_call(dialect, credential, address, kModelListCap);
  if (!answer) return std::unexpected(ModelListError{answer.error(), false});
  if (answer->status != 200) {
    const bool rejected = answer->status == 401 ||
                          (answer->status == 403 &&
                           answer->body.find("unauthenticated") != std::string::npos);
    return std::unexpected(ModelListError{
        core::key_failure_text(answer->status, tr("the list was not received")), rejected});
  }
  return read_model_list_answer(row.name, answer->body);
}

std::expected<ModelList, ModelListError> fetch_model_list(const core::ProviderRow& row,
                                                          const core::AccountAddress& account,
                                                          const AccountCredential& credential,
                                                          AuthStoreCache& cache) {
  auto first = parse_model_list(row, credential);
  if (first || !first.error().key_rejected || !credential.is_oauth || account.alias == "env")
    return first;
  // One renewal and one more try; a second refusal stands.
  if (!refresh_account_token(row, account, cache, credential.secret)) return first;
  auto again = load_account_credential(row, account, cache);
  if (!again) return first;
  return parse_model_list(row, *again);
}

namespace {

constexpr uint64_t kAccountsCap = 16u << 20;

struct AccountsPage {
  std::vector<std::string> ids;
  uint64_t total = 0;
};

// `{"result": [{"id": …}, …], "result_info": {"total_count": N}}`; other keys skipped whole.
json::JsonResult<AccountsPage> read_accounts(std::string_view body) {
  json::JsonCursor c(body);
  AccountsPage page;
  bool listed = false;
  if (auto r = json::json_begin_object(c); !r) return std::unexpected(r.error());
  for (;;) {
    auto key = json::json_next_key(c);
    if (!key) return std::unexpected(key.error());
    if (!*key) break;
    if (json::json_string_equals(**key, "result") && json_peek(c) == '[') {
      listed = true;
      if (auto r = json::json_begin_array(c); !r) return std::unexpected(r.error());
      for (;;) {
        auto more = json::json_next_element(c);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        if (json_peek(c) != '{') {
          if (auto r = json::json_skip_value(c); !r) return std::unexpected(r.error());
          continue;
        }
        if (auto r = json::json_begin_object(c); !r) return std::unexpected(r.error());
        for (;;) {
          auto field = json::json_next_key(c);
          if (!field) return std::unexpected(field.error());
          if (!*field) break;
          if (json::json_string_equals(**field, "id") && json_peek(c) == '"') {
            auto id = json::read_json_string_token(c);
            if (!id) return std::unexpected(id.error());
            page.ids.push_back(std::move(*id));
          } else if (auto r = json::json_skip_value(c); !r) {
            return std::unexpected(r.error());
          }
        }
      }
    } else if (json::json_string_equals(**key, "result_info") && json_peek(c) == '{') {
      if (auto r = json::json_begin_object(c); !r) return std::unexpected(r.error());
      for (;;) {
        auto field = json::json_next_key(c);
        if (!field) return std::unexpected(field.error());
        if (!*field) break;
        auto raw = json::json_raw_value(c);
        if (!raw) return std::unexpected(raw.error());
        if (json::json_string_equals(**field, "total_count")) page.total = plain_whole_number(*raw);
      }
    } else if (auto r = json::json_skip_value(c); !r) {
      return std::unexpected(r.error());
    }
  }
  if (!listed) return std::unexpected(json::JsonError{c.pos, json::JsonErrorKind::UnexpectedByte});
  return page;
}

}  // namespace

std::expected<std::string, std::string> cloudflare_account_base(uint16_t status,
                                                                std::string_view body) {
  if (status != 200)
    return std::unexpected(core::key_failure_text(status, "the Cloudflare account was not found"));
  auto page = read_accounts(body);
  if (!page)
    return std::unexpected(
        std::string(core::translate("the answer does not look like a list of accounts")));
  std::size_t entries = page->ids.size();
  if (page->total > entries) ++entries;
  if (entries == 0)
    return std::unexpected(fmt::format(
        fmt::runtime(core::translate(
            "the token lists no Cloudflare account (a Workers AI token alone cannot: Account "
            "Settings Read lets it) — give the account's id, the 32 hex digits of the "
            "dashboard's address, once: as the account's base URL in /accounts, or as {} for one "
            "`vexmoor auth models`")),
        "CLOUDFLARE_ACCOUNT_ID"));
  if (entries > 1)
    return std::unexpected(fmt::format(
        fmt::runtime(core::translate(
            "the token opens {} Cloudflare accounts: type the one to use as the account's base "
            "URL")),
        entries));
  // The id goes into the request addresses: only an id of the form Cloudflare gives is taken.
  std::string base = fmt::format("{}/{}", kCloudflareAccounts, page->ids.front());
  if (!cloudflare_account_id_in_url(base))
    return std::unexpected(
        std::string(core::translate("the answer does not look like a list of accounts")));
  return base;
}

std::expected<AccountCredential, std::string> find_cloudflare_account(
    const core::ProviderRow& row, AccountCredential credential) {
  if (row.endpoint.find("{account_id}") == std::string_view::npos ||
      cloudflare_account_id_in_url(credential.base))
    return credential;
  auto answer = provider_api_call(row, credential, kCloudflareAccounts, kAccountsCap);
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto base = cloudflare_account_base(answer->status, answer->body);
  if (!base) return std::unexpected(std::move(base.error()));
  credential.base = std::move(*base);
  return credential;
}

}  // namespace vx::cli
