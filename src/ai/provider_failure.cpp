// Provider failure texts.
#include "ai/provider_failure.h"

#include <fmt/format.h>

namespace vx::ai {

void provider_failure_text(const ProviderFailure& f, std::string& out) {
  using K = ProviderFailureKind;
  switch (f.kind) {
    case K::SignIn:
      // The program's own words: no answer of the provider was seen, so none is named.
      out += fmt::format("{} — {}", "the account needs a sign-in", f.text);
      return;
    case K::NoResign:
      out += fmt::format("the provider answered 403: re-signing will not help — {}", f.text);
      return;
    case K::Unauthorized:
      out += fmt::format("the provider answered 401: {}", f.text);
      return;
    case K::PlanLimit:
      out += fmt::format("the provider answered 429: {} — {}", f.text,
                         "the plan's usage limit is reached");
      return;
    case K::Unavailable:
      out += fmt::format("the provider answered 503: {}", f.text);
      return;
    case K::Plain:
    case K::Quiet:
      break;
  }
  out += f.text;
}

}  // namespace vx::ai
