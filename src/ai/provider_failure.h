// A provider failure worded for the person. A small first form: the kinds with
// fixed wordings (usage limit, 401, 403, formatted, 503) belong to the reply
// readers and are added there; what the model backend builds is shown as its
// text stands.
#pragma once

#include <cstdint>
#include <string>

namespace vx::ai {

enum class ProviderFailureKind : uint8_t { AsItStands = 0 };

struct ProviderFailure {
  ProviderFailureKind kind = ProviderFailureKind::AsItStands;
  std::string text;
  friend bool operator==(const ProviderFailure&, const ProviderFailure&) = default;
};

// Appends the failure's display text.
void provider_failure_text(const ProviderFailure& f, std::string& out);

}  // namespace vx::ai
