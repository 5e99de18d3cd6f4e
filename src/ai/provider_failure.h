// A provider failure that an outside-agent bridge reports, worded for the
// person in the phrases the failure classification reads back.
#pragma once

#include <cstdint>
#include <string>

namespace vx::ai {

enum class ProviderFailureKind : uint8_t {
  SignIn = 0,        // "the account needs a sign-in — TEXT"
  NoResign = 1,      // "the provider answered 403: re-signing will not help — TEXT"
  Unauthorized = 2,  // "the provider answered 401: TEXT"
  PlanLimit = 3,     // "the provider answered 429: TEXT — the plan's usage limit is reached"
  Unavailable = 4,   // "the provider answered 503: TEXT"
  Plain = 5,         // TEXT
  Quiet = 6,         // TEXT; the program said nothing
  AsItStands = Plain,
};

struct ProviderFailure {
  ProviderFailureKind kind = ProviderFailureKind::AsItStands;
  std::string text;
  friend bool operator==(const ProviderFailure&, const ProviderFailure&) = default;
};

// Appends the failure's display text.
void provider_failure_text(const ProviderFailure& f, std::string& out);

}  // namespace vx::ai
