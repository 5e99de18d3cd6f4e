// The capability table and the order of the sources of a model's traits.
#include "ai/capability.h"

#include <array>

#include "ai/traits.h"

namespace vx::ai {
namespace {

constexpr uint64_t kOff = 0x01, kLow = 0x02, kMed = 0x04, kHigh = 0x08, kXHigh = 0x10, kMax = 0x20;
constexpr uint64_t kAllSix = kOff | kLow | kMed | kHigh | kXHigh | kMax;

struct CapabilityRow {
  std::string_view provider;  // empty: any provider
  std::string_view model_prefix;
  uint64_t flags;  // kTraitOwnList added when read
  bool definite;
};

// Longer prefixes stand before the shorter ones they begin with: the first
// matching row ends the search.
constexpr std::array<CapabilityRow, 45> kCapabilities{{
    {"devin", "", kOff, true},
    {"antigravity", "gemini-", kLow | kMed | kHigh | kTraitAlwaysReasons, false},
    {"antigravity", "claude-", kLow | kMed | kHigh | kTraitAlwaysReasons, false},
    {"antigravity", "gpt-oss-", kMed | kTraitAlwaysReasons, false},
    {"google", "gemini-4-argon", kLow | kMed | kHigh | kMax | kTraitAlwaysReasons, false},
    {"", "gpt-6-astra", kLow | kMed | kHigh | kXHigh | kMax | kTraitAlwaysReasons, false},
    {"", "gpt-6.1-", kAllSix | kTraitNoneWord | kTraitAlwaysReasons, false},
    {"", "gpt-6-", kAllSix | kTraitNoneWord | kTraitAlwaysReasons, false},
    {"", "gpt-5.6-", kAllSix | kTraitNoneWord | kTraitAlwaysReasons, false},
    {"", "gpt-5.5-pro", kMed | kHigh | kXHigh | kTraitAlwaysReasons, false},
    {"", "gpt-5.4-pro", kMed | kHigh | kXHigh | kTraitAlwaysReasons, false},
    {"", "gpt-5.2-pro", kMed | kHigh | kXHigh | kTraitAlwaysReasons, false},
    {"", "gpt-5-pro", kHigh | kTraitAlwaysReasons, false},
    {"", "gpt-5.3-codex", kLow | kMed | kHigh | kXHigh | kTraitAlwaysReasons, false},
    {"", "gpt-5.2-codex", kLow | kMed | kHigh | kXHigh | kTraitAlwaysReasons, false},
    {"", "gpt-5.5", kOff | kLow | kMed | kHigh | kXHigh | kTraitNoneWord | kTraitAlwaysReasons,
     false},
    {"", "gpt-5.4", kOff | kLow | kMed | kHigh | kXHigh | kTraitNoneWord | kTraitAlwaysReasons,
     false},
    {"", "gpt-5.2", kOff | kLow | kMed | kHigh | kXHigh | kTraitNoneWord | kTraitAlwaysReasons,
     false},
    {"", "gpt-5.1-codex", kOff | kLow | kMed | kHigh | kTraitAlwaysReasons, false},
    {"", "gpt-5.1", kOff | kLow | kMed | kHigh | kTraitNoneWord | kTraitAlwaysReasons, false},
    {"", "claude-opus-5", kAllSix, false},
    {"", "claude-sonnet-5", kAllSix, false},
    {"", "claude-fable-5", kAllSix, false},
    {"", "claude-mythos-5", kAllSix, false},
    {"", "claude-opus-4-8", kAllSix, false},
    {"", "claude-opus-4-7", kAllSix, false},
    {"", "claude-mythos-preview", kOff | kLow | kMed | kHigh | kMax, false},
    {"", "claude-opus-4-6", kOff | kLow | kMed | kHigh | kMax, false},
    {"", "claude-sonnet-4-6", kOff | kLow | kMed | kHigh | kMax, false},
    {"", "claude-opus-4-5", kOff | kLow | kMed | kHigh, false},
    {"claude-code", "sonnet", kLow | kMed | kHigh | kXHigh | kMax, false},
    {"claude-code", "opus", kLow | kMed | kHigh | kXHigh | kMax, false},
    {"claude-code", "fable", kLow | kMed | kHigh | kXHigh | kMax, false},
    {"claude-code", "best", kLow | kMed | kHigh | kXHigh | kMax, false},
    {"claude-code", "default", kLow | kMed | kHigh | kXHigh | kMax, false},
    {"muse", "muse-wonder-full-", kLow | kMed | kHigh | kXHigh | kMax | kTraitAlwaysReasons, false},
    {"meta", "muse-wonder-1", kLow | kMed | kHigh | kXHigh | kMax | kTraitAlwaysReasons, false},
    {"moonshot", "kimi-k3", kLow | kHigh | kMax | kTraitAlwaysReasons, false},
    {"moonshot", "kimi-k2.", kOff | kTraitAlwaysReasons, false},
    {"", "deepseek-", kOff | kLow | kHigh | kMax, false},
    {"lithosai", "Kimi-K3", kLow | kHigh | kMax | kTraitAlwaysReasons, false},
    {"lithosai", "DeepSeek-V4.1-Flash", kLow | kHigh | kMax | kTraitAlwaysReasons, false},
    {"", "saffrine-1", kLow | kHigh | kMax | kTraitAlwaysReasons, false},
    {"", "qwen3.8-max-prime", kLow | kMed | kXHigh | kTraitNoneWord, true},
    {"", "qwen3.", kOff | kLow | kMed | kXHigh | kTraitNoneWord, true},
}};

std::string_view provider_part(std::string_view account) {
  return account.substr(0, account.find('/'));
}

// The provider is the row's word itself or continues with '-' after it.
bool provider_matches(std::string_view provider, std::string_view row) {
  if (row.empty()) return true;
  if (!provider.starts_with(row)) return false;
  return provider.size() == row.size() || provider[row.size()] == '-';
}

constexpr uint64_t kHabits = kTraitNoneWord | kTraitAlwaysReasons;

}  // namespace

uint64_t effort_set_bits(EffortSet set) {
  uint64_t bits = 0;
  for (unsigned i = 0; i < set.count(); ++i)
    bits |= uint64_t{1} << static_cast<unsigned>(set.at(i));
  return bits;
}

AccountModel split_account_model(std::string_view account, std::string_view model) {
  AccountModel out{account, model};
  size_t at = model.rfind('@');
  if (at != std::string_view::npos) {
    out.model = model.substr(0, at);
    if (account.empty()) out.account = model.substr(at + 1);
  }
  if (provider_part(out.account) == "antigravity") out.model = split_effort_suffix(out.model).first;
  return out;
}

ModelTraits resolve_model_traits(std::string_view account, std::string_view model,
                                 const TraitsHints& hints) {
  AccountModel pair = split_account_model(account, model);
  std::string_view name = pair.model;
  std::string_view acct = pair.account;
  if (size_t at = name.rfind('@'); at != std::string_view::npos) {
    if (acct.empty()) acct = name.substr(at + 1);
    name = name.substr(0, at);
  }
  std::string_view provider = provider_part(acct);
  std::string_view base = model_base_name(name);
  if (provider.size() >= 11 && provider_matches(provider, "antigravity"))
    base = split_effort_suffix(base).first;

  const CapabilityRow* found = nullptr;
  for (const CapabilityRow& row : kCapabilities) {
    if (!base.starts_with(row.model_prefix) || !provider_matches(provider, row.provider)) continue;
    if (row.definite || !is_non_reasoning_model(base)) found = &row;
    break;
  }

  ModelTraits t;
  if (hints.ladder_found) {
    t.source = 0;
    t.flags = hints.ladder;
  } else if (hints.efforts & kTraitOwnList) {
    t.source = 1;
    t.flags = hints.efforts;
  } else if (found) {
    t.source = 3;
    t.flags = found->flags | kTraitOwnList;
  } else {
    t.source = 4;
    t.flags = effort_set_bits(model_efforts(pair.model, 0)) | kTraitOwnList;
  }
  if (t.source >= 3) {
    uint64_t cleared = hints.refused & t.flags & 0x3F;
    if (cleared) {
      t.flags &= ~cleared;
      t.source = 2;
      t.refused_level = static_cast<EffortLevel>(63 - __builtin_clzll(cleared));
      t.refused_on = hints.refused_on;
    }
  }
  if (found) t.flags |= found->flags & kHabits;
  t.flags |= hints.efforts & kHabits;
  return t;
}

}  // namespace vx::ai
