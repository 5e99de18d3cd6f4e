// Why a turn failed, as the request layer hands it to the turn drivers, and
// its one-line wording for the person and the logs.
#pragma once

#include <cstdint>
#include <string>

namespace vx::core {

struct TurnFailure {
  enum class Kind : uint8_t {
    Provider,   // text: the provider's failure in words, or "network: ..."
    Typed,      // type and text: a provider error type and its message
    TurnLimit,  // limit: the spent step limit
    Forbidden,  // text: why the request may not be sent
    Unsent,     // text: the turn's own whole sentence on why nothing was sent
  };
  Kind kind = Kind::Provider;
  std::string type;
  std::string text;
  uint64_t limit = 0;
  // Provider: an outside agent's program (Claude Code, Muse, agy) gave the text. It reaches
  // its service itself and says in its own words what failed (it ended, hit its quota, went
  // silent): only a failure to reach the network at all is worded as an unreachable provider.
  bool own_words = false;

  static TurnFailure provider(std::string t) {
    return {Kind::Provider, {}, std::move(t), 0, false};
  }
  static TurnFailure typed(std::string type, std::string message) {
    return {Kind::Typed, std::move(type), std::move(message), 0, false};
  }
  static TurnFailure turn_limit(uint64_t n) { return {Kind::TurnLimit, {}, {}, n, false}; }
  static TurnFailure forbidden(std::string t) {
    return {Kind::Forbidden, {}, std::move(t), 0, false};
  }
  static TurnFailure unsent(std::string t) { return {Kind::Unsent, {}, std::move(t), 0, false}; }
  friend bool operator==(const TurnFailure&, const TurnFailure&) = default;
};

// "provider error TYPE: MESSAGE", "the provider is unreachable: TEXT" (a
// provider text that names no status and no context overflow), ...
std::string fmt_turn_failure(const TurnFailure& f);

}  // namespace vx::core
