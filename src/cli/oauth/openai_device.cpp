// The OpenAI device authorisation. Every address is the sign-in base (OPENAI_OAUTH_HOST may
// move it) and a fixed path; the waits between polls end within 50 ms of Ctrl+C.
#include "cli/oauth/openai_device.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "ai/dialects/connect.h"
#include "cli/accounts/credentials.h"
#include "cli/login/common.h"
#include "cli/oauth/helpers.h"
#include "core/lang/lang.h"
#include "platform/opener.h"
#include "platform/text/strings.h"
#include "platform/text/text.h"
#include "platform/text/unicode_space.h"

namespace vx::cli {

namespace {

// A number, or a number written as text ("7", "+7"); 0 and anything unreadable give 5.
uint64_t poll_interval(std::string_view body) {
  std::optional<uint64_t> n = json_u64_field(body, "interval");
  if (!n)
    if (auto text = ai::json_string_field(body, "interval"))
      n = platform::parse_plus_decimal(*text);
  return n && *n != 0 ? *n : 5;
}

}  // namespace

SignInOutcome openai_device_sign_in(const core::ProviderRow& row, const LoginArgs& args,
                                    const platform::EnvLookup& env, bool /*interactive*/,
                                    LoginConsole& console) {
  const auto data = sign_in_data("openai");
  const std::string client_id =
      env_override(env, data->client_id_var).value_or(std::string(data->client_id));
  std::string base(data->oauth_host);
  if (auto host = env_override(env, data->host_var)) {
    base = std::string(platform::trim_unicode_space(*host));
    if (base.find("://") == std::string::npos) base = "https://" + base;
    while (base.ends_with('/')) base.pop_back();
  }

  auto asked = post_json(base + "/api/accounts/deviceauth/usercode",
                         json_object_of_texts({{"client_id", client_id}}));
  if (!asked) return SignInFailed{asked.error()};
  if (asked->status == 404)
    return SignInFailed{fmt::format(
        "sign-in by code is closed: switch it on in the ChatGPT settings (Security → Allow "
        "device code login), then try again; the sign-in service is {}",
        base)};
  if (asked->status < 200 || asked->status > 299)
    return SignInFailed{name_client_id_variable(
        fmt::format("no code issued ({}): {}", asked->status, describe_html_answer(asked->body)),
        asked->status, asked->body, data->client_id_var)};
  const std::string& body = asked->body;
  std::string user_code = ai::json_string_field(body, "user_code").value_or("");
  if (!ai::json_string_field(body, "user_code"))
    user_code = ai::json_string_field(body, "usercode").value_or("");
  const std::string device_auth_id = ai::json_string_field(body, "device_auth_id").value_or("");
  if (user_code.empty() || device_auth_id.empty())
    return SignInFailed{fmt::format("answer without a code: {}", describe_answer_fields(body))};
  const auto wait = std::chrono::seconds(std::min<uint64_t>(poll_interval(body), 60));

  const std::string page = base + "/codex/device";
  console.line(fmt::format(fmt::runtime(tr("sign-in to {}: code {}")), row.display_name,
                           platform::terminal_safe_text(user_code).view()));
  console.line(
      fmt::format(fmt::runtime(tr("page: {}")), platform::terminal_safe_text(page).view()));
  if (args.paste || !platform::open_sign_in_page(page, env))
    console.line(tr("open it yourself and confirm the sign-in"));
  console.line(
      fmt::format(fmt::runtime(tr("waiting for the confirmation (the code lives {} min)…")), 15));

  auto failed = [&](std::string text) -> SignInOutcome {
    if (text.find("sign-in failed") != std::string::npos)
      text += fmt::format("\nif the sign-in service moved, set it in {}", data->host_var);
    return SignInFailed{std::move(text)};
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(900);
  const std::string poll_body =
      json_object_of_texts({{"device_auth_id", device_auth_id}, {"user_code", user_code}});
  std::string code, verifier;
  for (;;) {
    if (auto slept = sleep_unless_stopped(wait); !slept) return SignInFailed{slept.error()};
    if (std::chrono::steady_clock::now() >= deadline)
      return SignInFailed{"the code expired — sign in again"};
    auto polled = post_json(base + "/api/accounts/deviceauth/token", poll_body);
    if (!polled) return SignInFailed{polled.error()};
    const uint16_t status = polled->status;
    // Not confirmed yet (403, 404), or the service is busy.
    if (status == 403 || status == 404 || (status >= 500 && status <= 599)) continue;
    if (status < 200 || status > 299)
      return failed(name_client_id_variable(
          fmt::format("sign-in failed ({}): {}", status, describe_html_answer(polled->body)),
          status, polled->body, data->client_id_var));
    code = ai::json_string_field(polled->body, "authorization_code").value_or("");
    if (code.empty())
      return SignInFailed{
          fmt::format("answer without a sign-in code: {}", describe_answer_fields(polled->body))};
    verifier = ai::json_string_field(polled->body, "code_verifier").value_or("");
    break;
  }

  const std::string redirect = base + "/deviceauth/callback";
  auto exchanged = post_form(base + "/oauth/token", form_body({{"grant_type", "authorization_code"},
                                                               {"client_id", client_id},
                                                               {"code", code},
                                                               {"redirect_uri", redirect},
                                                               {"code_verifier", verifier}}));
  if (!exchanged) return SignInFailed{exchanged.error()};
  if (exchanged->status < 200 || exchanged->status > 299)
    return SignInFailed{
        name_client_id_variable(fmt::format("no tokens issued ({}): {}", exchanged->status,
                                            describe_html_answer(exchanged->body)),
                                exchanged->status, exchanged->body, data->client_id_var)};
  auto token = parse_openai_token_answer(exchanged->body);
  if (!token) return failed(token.error());
  return TokenGiven{token_from_answer(*token, core::now_millis(), std::string())};
}

}  // namespace vx::cli
