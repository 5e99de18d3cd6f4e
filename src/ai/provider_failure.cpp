// Provider failure texts.
#include "ai/provider_failure.h"

#include <fmt/format.h>

#include <array>
#include <utility>

namespace vx::ai {
namespace {

using K = ProviderFailureKind;

constexpr std::array<std::pair<K, std::string_view>, 5> kHeads = {{
    {K::SignIn, kSignInHead},
    {K::NoResign, kRefusedHead},
    {K::Unauthorized, kCredentialHead},
    {K::PlanLimit, kPlanLimitHead},
    {K::Unavailable, kBusyHead},
}};

}  // namespace

void provider_failure_text(const ProviderFailure& f, std::string& out) {
  for (const auto& [kind, head] : kHeads) {
    if (kind != f.kind) continue;
    out += fmt::format("{} \xE2\x80\x94 {}", head, f.text);
    return;
  }
  out += f.text;
}

std::optional<ProviderFailureKind> worded_failure_kind(std::string_view text) {
  for (const auto& [kind, head] : kHeads)
    if (text.starts_with(head) && text.substr(head.size()).starts_with(" \xE2\x80\x94 "))
      return kind;
  return std::nullopt;
}

}  // namespace vx::ai
