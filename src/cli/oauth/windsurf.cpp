// The Windsurf sign-in of Devin accounts. The state sent with the page comes back nowhere
// to be checked: the pasted token itself is what the registration endpoint judges.
#include "cli/oauth/windsurf.h"

#include <fmt/format.h>

#include <array>

#include "ai/dialects/connect.h"
#include "ai/money/balance.h"
#include "ai/transport/url.h"
#include "cli/accounts/credentials.h"
#include "cli/login/common.h"
#include "cli/login/key_entry.h"
#include "cli/oauth/helpers.h"
#include "core/lang/lang.h"
#include "platform/opener.h"
#include "platform/sigint.h"
#include "platform/text/unicode_space.h"

namespace vx::cli {

namespace {

constexpr std::string_view kSignInPage = "https://windsurf.com/windsurf/signin";
constexpr std::string_view kClientId = "3GUryQ7ldAeKEuD2obYnppsnmj58eP5u";
constexpr std::string_view kRegister =
    "https://register.windsurf.com/exa.seat_management_pb.SeatManagementService/RegisterUser";
// The beginnings of the service's own key formats: such a text is a key already.
constexpr std::array<std::string_view, 4> kKeyPrefixes = {"devin-session-token$", "apikey$",
                                                          "sk-ws-", "cog_"};

std::string find_named(std::string_view part) {
  for (std::string_view name : {"access_token", "id_token", "firebase_id_token"}) {
    size_t start = 0;
    for (;;) {
      const size_t amp = part.find('&', start);
      std::string_view field = part.substr(start, amp == std::string_view::npos ? amp : amp - start);
      const size_t eq = field.find('=');
      if (eq != std::string_view::npos && field.substr(0, eq) == name) {
        std::string value = url_decode_component(field.substr(eq + 1));
        if (!value.empty()) return value;
        break;  // the first field of that name decides
      }
      if (amp == std::string_view::npos) break;
      start = amp + 1;
    }
  }
  return {};
}

}  // namespace

std::string windsurf_pasted_token(std::string_view pasted) {
  std::string_view text = platform::trim_unicode_space(pasted);
  while (!text.empty() && (text.front() == '\'' || text.front() == '"')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '\'' || text.back() == '"')) text.remove_suffix(1);
  const size_t hash = text.find('#');
  const std::string_view fragment =
      hash == std::string_view::npos ? std::string_view{} : text.substr(hash + 1);
  const std::string_view before = text.substr(0, hash);
  const size_t question = before.find('?');
  const std::string_view query =
      question == std::string_view::npos ? std::string_view{} : before.substr(question + 1);
  for (std::string_view part : {fragment, query})
    if (std::string found = find_named(part); !found.empty()) return found;
  return std::string(text);
}

SignInOutcome windsurf_sign_in(const core::ProviderRow& row, const LoginArgs& args,
                               const platform::EnvLookup& env, bool interactive,
                               LoginConsole& console) {
  const std::string client_id =
      env_override(env, "DEVIN_OAUTH_CLIENT_ID").value_or(std::string(kClientId));
  std::string registration(kRegister);
  if (auto host = env_override(env, "DEVIN_OAUTH_HOST")) {
    registration = std::string(platform::trim_unicode_space(*host));
    while (registration.ends_with('/')) registration.pop_back();
    if (registration.find("://") == std::string::npos) registration = "https://" + registration;
  }
  const std::string state = ai::new_uuid_v4();
  const std::string page = fmt::format(
      "{}?response_type=token&client_id={}&redirect_uri=show-auth-token&state={}&prompt=login",
      kSignInPage, ai::url_encode_component(client_id), ai::url_encode_component(state));
  console.line(fmt::format(fmt::runtime(tr("opening {}: {}")), row.display_name, page));
  if (args.paste || !platform::open_sign_in_page(page, env))
    console.line(tr("the browser did not open — follow the link yourself"));
  console.write(tr("the token the page shows (the input is not shown): "));
  std::string pasted;
  if (interactive) {
    pasted = read_hidden_line();
    console.write("\n");
  } else {
    pasted = read_stdin_line().value_or(std::string());
    // Ctrl+C leaves the prompt's line open: the sentence that ends the sign-in starts a new one.
    if (platform::sigint_seen()) console.write("\n");
  }

  const std::string token = windsurf_pasted_token(pasted);
  if (token.empty()) return SignInFailed{"no token was typed"};
  for (std::string_view prefix : kKeyPrefixes)
    if (token.starts_with(prefix)) return ApiKeyGiven{token};

  auto answer =
      post_connect_json(registration, json_object_of_texts({{"firebase_id_token", token}}), "");
  if (!answer) return SignInFailed{answer.error()};
  const std::string why =
      error_code_message(answer->body).value_or(describe_html_answer(answer->body));
  if (answer->status == 401 || answer->status == 403)
    return SignInFailed{fmt::format(
        "the sign-in token was refused ({}): {} — open the page again and paste the token it "
        "shows",
        answer->status, why)};
  if (answer->status < 200 || answer->status > 299)
    return SignInFailed{
        fmt::format("no key issued ({}): {} — if the service moved its entry point, set it in {}",
                    answer->status, why, "DEVIN_OAUTH_HOST")};
  std::string key = ai::json_string_field(answer->body, "api_key").value_or("");
  if (key.empty())
    return SignInFailed{fmt::format("answer without a key: {}", describe_answer_fields(answer->body))};
  return ApiKeyGiven{std::move(key)};
}

}  // namespace vx::cli
