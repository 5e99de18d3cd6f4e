// Reading provider failures back from their words: the status in a failure
// text, money, unreachable providers, context overflows, and the class that
// decides between retrying, waiting, switching, signing in and giving up; and
// the one-line wording of a turn's failure. All tests are
// substring tests on ASCII-lower-cased text; nothing here reads JSON except
// the shortening of a JSON error body.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/effort.h"
#include "core/turn/failure.h"

namespace vx::core {

enum class ProviderErrorClass : uint16_t {
  TransientStatus = 0,
  TransientType = 1,
  UsageLimit = 2,
  Auth = 3,
  ModelNotFound = 4,
  Silent = 5,
  SignInNeeded = 6,
  Network = 7,
  Other = 8,
};

inline constexpr std::string_view kAnsweredPrefix = "the provider answered ";
inline constexpr std::string_view kNetworkPrefix = "network: ";
inline constexpr std::string_view kDroppedStream =
    "network: the stream ended before the answer did — the connection dropped";
// The transport's own words for a body cut short.
inline constexpr std::string_view kDroppedInTransport =
    "network: the connection dropped in the middle of the answer";
// How a person is told of an answer cut by the connection: the provider was reached and
// began to answer, so it is not "unreachable".
inline constexpr std::string_view kDroppedMidAnswer =
    "the connection to the provider dropped in the middle of the answer";

// An answer that came but could not be read as the wire's events: the
// provider was reached, and what it sent is quoted after these words.
inline constexpr std::string_view kNotAnEventStream =
    "the provider's answer is not an event stream: it begins ";
inline constexpr std::string_view kUnreadableEventLine =
    "the provider's event stream held a line that could not be read ";

// A copy with A-Z folded to a-z and every other byte kept.
std::string ascii_lower(std::string_view text);

// The status after "the provider answered ", up to the first ':' with blanks
// trimmed (a leading '+' allowed); none when absent, not a number, or > 65535.
std::optional<uint16_t> status_in_error_text(std::string_view text);
// 0: a context overflow; 1: about money; 2: neither.
int billing_error_kind(std::string_view message, std::string_view type);
// A "network: " failure that says the provider could not be reached at all.
bool is_unreachable_failure(std::string_view text);
// Both arguments already lower-cased.
ProviderErrorClass classify_error_type(std::string_view type, std::string_view message);
ProviderErrorClass classify_provider_error(const TurnFailure& failure);
// Reads a worded failure back: "provider error TYPE: MESSAGE" as Typed, else Provider.
TurnFailure split_provider_error(std::string_view text);
// "line N: MESSAGE", or the message alone for line 0.
void line_error_text(std::string_view message, uint64_t line, std::string& out);

// The text names a context overflow rather than a rate limit or quota.
bool is_context_overflow_error(std::string_view text);
// "the provider answered 400: {json}" with its JSON body reduced to the body's
// message; none when there is nothing to shorten.
std::optional<std::string> format_provider_error(std::string_view text);
// The failure as every front end shows it: format_provider_error's form, or the text itself.
std::string readable_provider_error(std::string_view text);
// The "error" message of a JSON error body (nested "error" objects searched,
// an "error" string answering at once, else the last "message").
std::optional<std::string> find_error_message(std::string_view json);

}  // namespace vx::core
