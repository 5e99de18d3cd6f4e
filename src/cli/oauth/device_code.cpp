// Device-code sign-in. The token endpoint is polled on the sign-in's thread; every wait
// between polls ends within 50 ms of Ctrl+C.
#include "cli/oauth/device_code.h"

#include <fmt/format.h>

#include <algorithm>

#include "ai/dialects/connect.h"
#include "cli/accounts/credentials.h"
#include "cli/login/common.h"
#include "cli/oauth/helpers.h"
#include "core/lang/lang.h"
#include "platform/opener.h"
#include "platform/text/text.h"
#include "platform/text/unicode_space.h"

namespace vx::cli {

namespace {

struct DeviceCodeParams {
  std::string_view device_path;
  std::string_view scope;
  bool pkce = false;
};

DeviceCodeParams device_params(std::string_view provider) {
  if (provider == "xai")
    return {"/oauth2/device/code", "openid profile email offline_access grok-cli:access api:access",
            false};
  if (provider == "qwen")
    return {"/api/v1/oauth2/device/code", "openid profile email model.completion", true};
  return {"/api/oauth/device_authorization", "", false};
}

std::string origin_of(std::string_view url) {
  auto scheme = url.find("://");
  auto slash = url.find('/', scheme == std::string_view::npos ? 0 : scheme + 3);
  return std::string(url.substr(0, slash));
}

}  // namespace

PollPlan device_poll_plan(uint64_t expires_in, uint64_t interval) {
  const uint64_t lifetime = std::clamp<uint64_t>(expires_in, 30, 1800);
  const uint64_t wait = interval == 0 ? 1 : std::min<uint64_t>(interval, 60);
  return {std::chrono::seconds(lifetime), std::chrono::seconds(wait)};
}

std::chrono::seconds slow_down_wait(std::chrono::seconds current,
                                    std::optional<uint64_t> interval) {
  uint64_t next = interval ? *interval : static_cast<uint64_t>(current.count()) + 5;
  if (next == 0) next = 1;
  return std::chrono::seconds(std::min<uint64_t>(next, 60));
}

SignInOutcome device_code_sign_in(const core::ProviderRow& row, const LoginArgs& args,
                                  const platform::EnvLookup& env, bool /*interactive*/,
                                  LoginConsole& console) {
  const auto data = sign_in_data(row.name);
  if (!data) return SignInFailed{fmt::format("{} has no device-code sign-in", row.display_name)};
  const DeviceCodeParams params = device_params(row.name);
  const std::string client_id =
      env_override(env, data->client_id_var).value_or(std::string(data->client_id));
  const std::optional<std::string> host = env_override(env, data->host_var);
  const std::string device_url =
      rebase_url(host, origin_of(data->token_url) + std::string(params.device_path));
  const std::string token_url = rebase_url(host, data->token_url);

  std::string verifier, challenge;
  if (params.pkce) {
    auto made = random_verifier();
    if (!made) return SignInFailed{made.error()};
    verifier = std::move(*made);
    challenge = pkce_challenge(verifier);
  }
  FormPairs ask = {{"client_id", client_id}};
  if (!params.scope.empty()) ask.push_back({"scope", params.scope});
  if (params.pkce) {
    ask.push_back({"code_challenge", challenge});
    ask.push_back({"code_challenge_method", "S256"});
  }
  auto answer = post_form(device_url, form_body(ask));
  if (!answer) return SignInFailed{answer.error()};
  if (answer->status != 200)
    return SignInFailed{
        name_client_id_variable(fmt::format("no device code issued ({}): {}", answer->status,
                                            describe_html_answer(answer->body)),
                                answer->status, answer->body, data->client_id_var)};
  const std::string& body = answer->body;
  const std::string device_code = ai::json_string_field(body, "device_code").value_or("");
  const std::string user_code = ai::json_string_field(body, "user_code").value_or("");
  if (device_code.empty() || user_code.empty())
    return SignInFailed{
        fmt::format("answer without a device code: {}", describe_answer_fields(body))};
  const uint64_t interval = json_u64_field(body, "interval").value_or(5);
  const uint64_t expires_in = json_u64_field(body, "expires_in").value_or(900);
  std::string page = ai::json_string_field(body, "verification_uri_complete").value_or("");
  if (page.empty()) page = ai::json_string_field(body, "verification_uri").value_or("");

  // The code and the page come from outside: shown only in their terminal-safe form.
  console.line(fmt::format(fmt::runtime(tr("sign-in to {}: code {}")), row.display_name,
                           platform::terminal_safe_text(user_code).view()));
  console.line(
      fmt::format(fmt::runtime(tr("page: {}")), platform::terminal_safe_text(page).view()));
  if (args.paste || page.empty() || !platform::open_sign_in_page(page, env))
    console.line(tr("open it yourself and confirm the sign-in"));
  console.line(
      fmt::format(fmt::runtime(tr("waiting for the confirmation (the code lives {} min)…")),
                  (expires_in + 59) / 60));

  const PollPlan plan = device_poll_plan(expires_in, interval);
  const auto deadline = std::chrono::steady_clock::now() + plan.lifetime;
  std::chrono::seconds wait = plan.wait;
  FormPairs poll = {{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                    {"client_id", client_id},
                    {"device_code", device_code}};
  if (params.pkce) poll.push_back({"code_verifier", verifier});
  const std::string poll_body = form_body(poll);
  auto failed = [&](std::string text) -> SignInOutcome {
    if (text.find("sign-in failed") != std::string::npos)
      text += fmt::format("\nif the service moved its entry point, set it in {}", data->host_var);
    return SignInFailed{std::move(text)};
  };
  for (;;) {
    if (auto slept = sleep_unless_stopped(wait); !slept) return SignInFailed{slept.error()};
    if (std::chrono::steady_clock::now() >= deadline)
      return SignInFailed{"the device code expired — sign in again"};
    auto polled = post_form(token_url, poll_body);
    if (!polled) return SignInFailed{polled.error()};
    const std::string& reply = polled->body;
    if (polled->status == 200 && ai::json_string_field(reply, "access_token")) {
      auto token = parse_token_answer(reply);
      if (!token) return failed(token.error());
      core::OAuthCredential credential =
          token_from_answer(*token, core::now_millis(), std::string());
      if (credential.base.empty()) credential.base = std::string(data->signed_in_base);
      credential.id.clear();
      return TokenGiven{std::move(credential)};
    }
    if (polled->status >= 500) continue;
    const std::string error = ai::json_string_field(reply, "error").value_or("");
    const std::string status = ai::json_string_field(reply, "status").value_or("");
    if ((error.empty() && status == "pending") || error == "authorization_pending") continue;
    if (error == "slow_down") {
      wait = slow_down_wait(wait, json_u64_field(reply, "interval"));
      continue;
    }
    if (error == "access_denied" || error == "authorization_denied")
      return SignInFailed{"sign-in refused in the browser"};
    if (error == "expired_token") return SignInFailed{"the device code expired — sign in again"};
    return failed(
        name_client_id_variable(fmt::format("sign-in failed ({}): {}", polled->status,
                                            polled->status == 200 ? describe_answer_fields(reply)
                                                                  : describe_html_answer(reply)),
                                polled->status, reply, data->client_id_var));
  }
}

}  // namespace vx::cli
