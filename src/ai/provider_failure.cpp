// Provider failure texts.
#include "ai/provider_failure.h"

namespace vx::ai {

void provider_failure_text(const ProviderFailure& f, std::string& out) {
  out += f.text;
}

}  // namespace vx::ai
