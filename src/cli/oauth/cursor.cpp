// Cursor's browser sign-in. The poll address carries the verifier, so no error text shows
// more of it than its scheme, host and path.
#include "cli/oauth/cursor.h"

#include <fmt/format.h>

#include <algorithm>

#include "ai/money/balance.h"
#include "ai/transport/http.h"
#include "ai/transport/http_error.h"
#include "ai/transport/url.h"
#include "cli/accounts/credentials.h"
#include "cli/login/common.h"
#include "cli/oauth/helpers.h"
#include "cli/oauth/requests.h"
#include "core/lang/lang.h"
#include "platform/opener.h"

namespace vx::cli {

namespace {

constexpr std::string_view kLoginPage = "https://cursor.com/loginDeepControl";
constexpr std::string_view kPollAddress = "https://api2.cursor.sh/auth/poll";
constexpr uint64_t kAnswerCap = 65536;

// The text with every copy of the address shown without its query.
std::string hide_query(std::string text, std::string_view address) {
  const std::string_view shown = address.substr(0, address.find('?'));
  for (auto at = text.find(address); at != std::string::npos; at = text.find(address, at))
    text.replace(at, address.size(), shown);
  if (auto query = address.find('?'); query != std::string_view::npos)
    for (auto at = text.find(address.substr(query)); at != std::string::npos;
         at = text.find(address.substr(query), at))
      text.erase(at, address.size() - query);
  return text;
}

}  // namespace

std::chrono::milliseconds cursor_next_wait(std::chrono::milliseconds wait) {
  return std::min(std::chrono::milliseconds(wait.count() * 12 / 10), std::chrono::milliseconds(10000));
}

SignInOutcome cursor_sign_in(const core::ProviderRow& row, const LoginArgs& args,
                             const platform::EnvLookup& env, bool /*interactive*/,
                             LoginConsole& console) {
  auto verifier = random_verifier();
  if (!verifier) return SignInFailed{verifier.error()};
  const std::string challenge = pkce_challenge(*verifier);
  const std::string request_id = ai::new_uuid_v4();
  if (request_id.empty())
    return SignInFailed{"no source of random numbers: a sign-in nobody can guess needs one"};
  const std::optional<std::string> host = env_override(env, "CURSOR_OAUTH_HOST");

  const std::string page =
      fmt::format("{}?challenge={}&uuid={}&mode=login&redirectTarget=cli", kLoginPage,
                  ai::url_encode_component(challenge), ai::url_encode_component(request_id));
  console.line(fmt::format(fmt::runtime(tr("opening {}: {}")), row.display_name, page));
  if (args.paste || !platform::open_sign_in_page(page, env))
    console.line(tr("the browser did not open — follow the link yourself"));
  console.line(tr("waiting for the confirmation…"));

  const std::string poll =
      fmt::format("{}?uuid={}&verifier={}", rebase_url(host, kPollAddress),
                  ai::url_encode_component(request_id), ai::url_encode_component(*verifier));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(900);
  std::chrono::milliseconds wait(1000);
  for (;;) {
    if (auto slept = sleep_unless_stopped(wait); !slept) return SignInFailed{slept.error()};
    if (std::chrono::steady_clock::now() >= deadline)
      return SignInFailed{"the sign-in was not confirmed in time — run `vexmoor login` again"};
    auto client = http_client_for(poll);
    if (!client) return SignInFailed{hide_query(client.error(), poll)};
    auto answer = ai::http_request(*client, "GET", {}, {}, kAnswerCap, std::chrono::seconds(30));
    if (!answer) {
      std::string text;
      ai::format_http_error(answer.error(), text);
      return SignInFailed{hide_query(std::move(text), poll)};
    }
    const uint16_t status = answer->status;
    if (status >= 200 && status <= 299) {
      auto token = parse_cursor_token_answer(answer->body);
      if (!token) return SignInFailed{token.error()};
      core::OAuthCredential credential = token_from_answer(*token, core::now_millis(), std::string());
      credential.base.clear();
      credential.id.clear();
      return TokenGiven{std::move(credential)};
    }
    if (status == 404) {
      wait = cursor_next_wait(wait);
      continue;
    }
    if (status >= 500 && status <= 599) continue;
    return SignInFailed{fmt::format(
        "sign-in failed ({}): {} — if the service moved its entry point, set it in {}", status,
        error_code_message(answer->body).value_or(describe_html_answer(answer->body)),
        "CURSOR_OAUTH_HOST")};
  }
}

}  // namespace vx::cli
