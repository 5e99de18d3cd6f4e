// The driver: a key given with --key wins over every sign-in kind; keys-only providers read
// the key hidden or from standard input; the token ways have their own modules.
#include "cli/oauth/signin.h"

#include <fmt/format.h>

#include "cli/login/common.h"
#include "cli/login/key_entry.h"
#include "cli/oauth/cursor.h"
#include "cli/oauth/device_code.h"
#include "cli/oauth/helpers.h"
#include "cli/oauth/openai_device.h"
#include "cli/oauth/openrouter.h"
#include "cli/oauth/windsurf.h"
#include "core/lang/lang.h"
#include "platform/sigint.h"
#include "platform/text/unicode_space.h"

namespace vx::cli {

namespace {

SignInOutcome empty_key() { return SignInFailed{tr("empty key")}; }

SignInOutcome key_path(const core::ProviderRow& row, std::string_view value) {
  auto read = read_key_from_stdin(value);
  if (!read) return SignInFailed{read.error()};
  std::string key(platform::trim_unicode_space(*read));
  if (!key.empty()) return ApiKeyGiven{std::move(key)};
  if (row.name == "custom") return ApiKeyGiven{};
  return empty_key();
}

SignInOutcome keys_only(const core::ProviderRow& row, bool interactive, LoginConsole& console) {
  if (!interactive) {
    std::string key(platform::trim_unicode_space(read_stdin_line().value_or(std::string())));
    if (key.empty()) return empty_key();
    return ApiKeyGiven{std::move(key)};
  }
  if (row.name == "custom") {
    console.write(tr("API key (hidden; Enter for a keyless server): "));
    std::string key(platform::trim_unicode_space(read_hidden_line()));
    console.write("\n");
    return ApiKeyGiven{std::move(key)};
  }
  console.line(fmt::format(fmt::runtime(tr("the {} key — {}")), row.display_name, row.key_page));
  console.write(tr("paste the key (the input is not shown): "));
  std::string key(platform::trim_unicode_space(read_hidden_line()));
  console.write("\n");
  if (key.empty()) return empty_key();
  return ApiKeyGiven{std::move(key)};
}

// Ctrl+C ends a way however far it got: in a wait, at the prompt for a pasted code or
// token, or in a request it cut short. Whatever the way made of it afterwards (an empty
// code, a broken exchange, even tokens that came at the same moment) is dropped: the person
// stopped the sign-in, so nothing of it is stored.
SignInOutcome unless_stopped(SignInOutcome outcome) {
  if (platform::sigint_seen()) return SignInFailed{std::string(kSignInStopped)};
  return outcome;
}

}  // namespace

SignInOutcome oauth_sign_in(const core::ProviderRow& row, const LoginArgs& args,
                            const platform::EnvLookup& env, bool interactive,
                            LoginConsole& console) {
  if (args.key) return key_path(row, *args.key);
  if (!interactive && row.name == "custom") return ApiKeyGiven{};
  switch (row.sign_in) {
    case core::SignInKind::KeysOnly:
      return keys_only(row, interactive, console);
    case core::SignInKind::DeviceCode:
      return unless_stopped(device_code_sign_in(row, args, env, interactive, console));
    case core::SignInKind::OpenRouterKey:
      return unless_stopped(openrouter_sign_in(row, args, env, interactive, console));
    case core::SignInKind::OpenAi:
      return unless_stopped(openai_device_sign_in(row, args, env, interactive, console));
    case core::SignInKind::Windsurf:
      return unless_stopped(windsurf_sign_in(row, args, env, interactive, console));
    case core::SignInKind::Cursor:
      return unless_stopped(cursor_sign_in(row, args, env, interactive, console));
    case core::SignInKind::OutsideProgram:
      break;
  }
  return SignInFailed{fmt::format("{} holds no key of ours: {}", row.display_name, row.sign_in_note)};
}

}  // namespace vx::cli
