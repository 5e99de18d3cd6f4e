// The ChatGPT plan's limit reset. Only the OpenAI sign-in's accounts reach the request; the
// other providers get the sentence that says where their resets live, if anywhere.
#include "cli/login/limit_reset.h"

#include <fmt/format.h>

#include "ai/money/balance_readers.h"
#include "ai/transport/http.h"
#include "ai/transport/http_error.h"
#include "ai/transport/url.h"
#include "cli/accounts/credentials.h"
#include "cli/login/common.h"
#include "cli/oauth/requests.h"
#include "cli/run/backend_open.h"
#include "core/accounts/balance_query.h"
#include "core/lang/lang.h"
#include "platform/text/text.h"

namespace vx::cli {

namespace {

LimitResetResult failure(std::string sentence) { return {true, std::move(sentence)}; }

}  // namespace

std::optional<std::string> limit_reset_url(std::string_view usage_address) {
  constexpr std::string_view kUsage = "/usage";
  if (!usage_address.ends_with(kUsage)) return std::nullopt;
  return fmt::format("{}/rate-limit-reset-credits/consume",
                     usage_address.substr(0, usage_address.size() - kUsage.size()));
}

LimitResetResult use_limit_reset(std::string_view code, uint32_t windows) {
  if (code == "reset")
    return {false, windows == 1 ? tr("the limit is reset: 1 window turned over")
                                : fmt::format(fmt::runtime(tr("the limit is reset: {} windows turned over")),
                                              windows)};
  if (code == "already_redeemed") return {false, tr("the limit is reset")};
  if (code == "nothing_to_reset") return failure(tr("the usage does not need a reset right now"));
  if (code == "no_credit") return failure(tr("no limit resets are left on this plan"));
  return failure(fmt::format(fmt::runtime(tr("the server answered `{}`")),
                             platform::terminal_safe_text(code).view()));
}

LimitResetResult run_limit_reset(std::string_view account, const platform::EnvLookup& env) {
  auto found = find_provider(account);
  if (!found) return failure(found.error());
  const core::ProviderRow& row = *found->row;
  const std::string address = found->address.text();
  const bool claude = row.name == "anthropic" ||
                      (row.sign_in == core::SignInKind::OutsideProgram &&
                       row.name != "antigravity" && row.name != "muse");
  if (claude)
    return failure(
        "Claude's limit resets are used in the Claude web application (claude.ai), under "
        "Settings → Usage → «Reset for free»; Anthropic does not give them to other programs");
  if (row.name != "codex" && row.name != "openai")
    return failure(
        fmt::format("{} has no limit resets: only a ChatGPT plan gives them", address));

  if (!load_auth_store(env))
    return failure(tr("the accounts cannot be read: set HOME or XDG_CONFIG_HOME"));
  AuthStoreCache cache(env);
  auto credential = found->address.alias == "env"
                        ? resolve_account_credential(row, found->address, cache)
                        : load_account_credential(row, found->address, cache);
  if (!credential) return failure(missing_key_error(row, found->address, cache));
  if (!credential->is_oauth)
    return failure(tr("limit resets belong to a ChatGPT plan: an API key has none"));
  const std::string usage = credential->base.empty()
                                ? std::string(row.usage_url)
                                : core::usage_address_on_base(row.usage_url, credential->base);
  auto reset = limit_reset_url(usage);
  if (!reset) return failure(tr("no address to ask"));
  const std::string id = ai::new_uuid_v4();
  if (id.empty()) return failure(tr("no random source for the request's identifier"));
  std::vector<ai::HttpHeader> headers = api_auth_headers(row, *credential);
  headers.push_back({"content-type", "application/json"});
  auto client = http_client_for(*reset);
  if (!client) return failure(client.error());
  auto answer = ai::http_request(*client, "POST", headers,
                                 fmt::format(R"({{"redeem_request_id":"{}"}})", id), 65536,
                                 std::chrono::seconds(30));
  if (!answer) return failure(answer.error().display());
  auto reading = answer->status == 200 ? ai::parse_limit_reset_answer(answer->body) : std::nullopt;
  if (!reading)
    return failure(core::key_failure_text(answer->status, tr("the reset was not used")));
  return use_limit_reset(reading->first, reading->second);
}

}  // namespace vx::cli
