// Provider failure classes and wordings, as the turn drivers read them back.
#include "core/providers/extra.h"

#include <gtest/gtest.h>

#include "ai/provider_failure.h"
#include "core/crew/task_tool.h"

namespace vx::core {
namespace VX_UNITY_ID {

using C = ProviderErrorClass;

TEST(ProviderFailureTest, StatusIsReadAfterThePrefixUpToTheColon) {
  struct Case {
    std::string_view text;
    std::optional<uint16_t> status;
  } cases[] = {
      {"the provider answered 429: slow down", 429},
      {"the provider answered  503 : busy", 503},
      {"the provider answered +404: gone", 404},
      {"the provider answered 500", 500},
      {"the provider answered 5x0: no", std::nullopt},
      {"the provider answered 65536: too big", std::nullopt},
      {"the provider answered : empty", std::nullopt},
      {"network: the provider answered 500: x", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(status_in_error_text(c.text), c.status) << c.text;
}

TEST(ProviderFailureTest, ClassesOfFailures) {
  struct Case {
    TurnFailure failure;
    C klass;
  } cases[] = {
      {TurnFailure::provider("the provider answered 429: too many requests"), C::TransientStatus},
      {TurnFailure::provider("the provider answered 429: you exceeded your quota"), C::UsageLimit},
      {TurnFailure::provider("the provider answered 402: insufficient_balance"), C::Other},
      {TurnFailure::provider("the provider answered 404: nope"), C::ModelNotFound},
      {TurnFailure::provider("the provider answered 418: teapot"), C::Other},
      {TurnFailure::provider("the provider answered 401: bad key"), C::Auth},
      {TurnFailure::provider("the provider answered 529: overloaded"), C::TransientStatus},
      {TurnFailure::provider("network: dns lookup failed"), C::Network},
      {TurnFailure::provider("network: connection refused"), C::Network},
      {TurnFailure::provider("network: the provider sent nothing for 60 s"), C::Silent},
      {TurnFailure::typed("overloaded_error", "busy"), C::TransientType},
      {TurnFailure::typed("Not_Found_Error", "no model"), C::ModelNotFound},
      {TurnFailure::typed("invalid_request_error", "model not found"), C::ModelNotFound},
      {TurnFailure::typed("x", "the account was signed out"), C::Auth},
      {TurnFailure::provider("the provider answered 400: prompt is too long"), C::Other},
      {TurnFailure::turn_limit(3), C::Other},
      {TurnFailure::forbidden("no"), C::Other},
  };
  for (const Case& c : cases)
    EXPECT_EQ(classify_provider_error(c.failure), c.klass) << c.failure.text;
  EXPECT_EQ(billing_error_kind("the provider answered 402: insufficient_balance", ""), 1);
  EXPECT_EQ(billing_error_kind("prompt is too long", "billing"), 0);
  EXPECT_TRUE(is_unreachable_failure("network: dns lookup failed"));
  EXPECT_FALSE(is_unreachable_failure("network: connection refused"));
  EXPECT_FALSE(is_unreachable_failure("dns lookup failed"));
}

TEST(ProviderFailureTest, WordingsAreReadBack) {
  auto worded = [](ai::ProviderFailureKind k, std::string t) {
    std::string out;
    ai::provider_failure_text({k, std::move(t)}, out);
    return out;
  };
  using K = ai::ProviderFailureKind;
  EXPECT_EQ(worded(K::SignIn, "run login"), "the account needs a sign-in — run login");
  EXPECT_EQ(classify_provider_error(TurnFailure::provider(worded(K::SignIn, "run login"))),
            C::SignInNeeded);
  // An outside program's failures name no status it never got, and keep their class.
  const struct {
    K kind;
    std::string text;
    C klass;
  } kinds[] = {
      {K::NoResign, "the account is refused and re-signing will not help \u2014 claude: x",
       C::Auth},
      {K::Unauthorized, "the credential cannot be used \u2014 claude: x", C::Auth},
      {K::PlanLimit, "the plan's usage limit is reached \u2014 claude: x", C::UsageLimit},
      {K::Unavailable, "the service is busy for now \u2014 claude: x", C::TransientStatus},
  };
  for (const auto& k : kinds) {
    const std::string text = worded(k.kind, "claude: x");
    EXPECT_EQ(text, k.text);
    EXPECT_EQ(ai::worded_failure_kind(text), k.kind) << text;
    EXPECT_EQ(classify_provider_error(TurnFailure::provider(text)), k.klass) << text;
    // Said as it stands: not taken for a provider that could not be reached.
    EXPECT_EQ(fmt_turn_failure(TurnFailure::provider(text)), text);
  }
  // A replay with no answer left is final: said as it stands, never as a lost network that
  // a wait would bring back.
  const std::string run_out = "the recorded answers have run out: there were 3 requests";
  EXPECT_EQ(fmt_turn_failure(TurnFailure::provider(run_out)), run_out);
  EXPECT_EQ(ai::worded_failure_kind("the service is busy for nowhere"), std::nullopt);
  EXPECT_EQ(worded(K::Plain, "x"), "x");
  EXPECT_EQ(worded(K::Quiet, "x"), "x");
  EXPECT_EQ(classify_provider_error(TurnFailure::provider(worded(K::SignIn, "x"))),
            C::SignInNeeded);

  EXPECT_EQ(split_provider_error("provider error overloaded_error: busy: now"),
            TurnFailure::typed("overloaded_error", "busy: now"));
  EXPECT_EQ(split_provider_error("provider error no colon"),
            TurnFailure::provider("provider error no colon"));
  EXPECT_EQ(split_provider_error("the provider is unreachable: network: x"),
            TurnFailure::provider("network: x"));
  for (const TurnFailure& f : {TurnFailure::typed("t", "m"), TurnFailure::provider("network: x"),
                               TurnFailure::provider("the provider answered 500: x")})
    EXPECT_EQ(split_provider_error(fmt_turn_failure(f)), f);
  EXPECT_EQ(fmt_turn_failure(TurnFailure::turn_limit(7)),
            "the limit on turns is spent (7); raise it with the `steps` key in settings.toml (0 — "
            "no limit)");
  EXPECT_EQ(fmt_turn_failure(TurnFailure::forbidden("x")),
            "the request was forbidden by an extension: x");

  std::string line;
  line_error_text("bad", 3, line);
  line_error_text(" bad", 0, line);
  EXPECT_EQ(line, "line 3: bad bad");
}

TEST(ProviderFailureTest, OverflowAndShortenedBodies) {
  EXPECT_TRUE(is_context_overflow_error("the provider answered 400: Prompt is too long"));
  EXPECT_TRUE(is_context_overflow_error("the provider answered 400:  \n"));
  EXPECT_FALSE(is_context_overflow_error("the provider answered 429: token limit per minute"));
  EXPECT_EQ(format_provider_error(
                R"(the provider answered 400: {"error":{"type":"x","message":" too big "}} tail)"),
            "the provider answered 400: too big tail");
  EXPECT_EQ(format_provider_error(R"(the provider answered 400: {"message":"m","error":"e"})"),
            "the provider answered 400: e");
  EXPECT_EQ(format_provider_error("the provider answered 400: plain words"), std::nullopt);
  EXPECT_EQ(format_provider_error("network: x"), std::nullopt);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core
