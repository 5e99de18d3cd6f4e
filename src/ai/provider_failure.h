// A provider failure that an outside-agent bridge reports, worded for the
// person in the phrases the failure classification reads back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vx::ai {

// The heads the kinds are worded with, each followed by " — " and the text.
// The outside program talks to its service itself: no HTTP status of ours
// was seen, so none is named; the text says what the program said.
inline constexpr std::string_view kSignInHead = "the account needs a sign-in";
inline constexpr std::string_view kRefusedHead =
    "the account is refused and re-signing will not help";
inline constexpr std::string_view kCredentialHead = "the credential cannot be used";
inline constexpr std::string_view kPlanLimitHead = "the plan's usage limit is reached";
inline constexpr std::string_view kBusyHead = "the service is busy for now";
// A replay whose recorded answers are spent: no wait brings another, so the
// turn fails as it stands.
inline constexpr std::string_view kReplayRunOutHead = "the recorded answers have run out";

enum class ProviderFailureKind : uint8_t {
  SignIn = 0,        // "the account needs a sign-in — TEXT"
  NoResign = 1,      // "the account is refused and re-signing will not help — TEXT"
  Unauthorized = 2,  // "the credential cannot be used — TEXT"
  PlanLimit = 3,     // "the plan's usage limit is reached — TEXT"
  Unavailable = 4,   // "the service is busy for now — TEXT"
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

// The kind a worded failure was worded for, read back from its head; none for
// a text that begins with none of them (the plain kinds included).
[[nodiscard]] std::optional<ProviderFailureKind> worded_failure_kind(std::string_view text);

}  // namespace vx::ai
