// The limits switch and the fallback chain. The switch moves a session off a plan account
// whose window is (nearly) spent onto another plan account of the same provider: whether a
// switch is due, the candidates and their order (pools, the rotation ring, the provider's
// other accounts), eligibility and the texts for the person. The usage-limit handler records
// the cooldown of a usage-limit failure, tries the switch, and walks the fallback chain of
// model choices.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/accounts/account.h"
#include "core/catalog/catalog.h"
#include "core/providers/extra.h"
#include "core/limits/limit_table.h"
#include "core/limits/pools.h"
#include "core/settings/record.h"

namespace vx::core {

using SwitchMode = LimitsSwitchMode;

struct SwitchConfig {
  std::vector<std::string> rotation;       // choice texts of the `rotation` role
  std::vector<std::string> plan_accounts;  // accounts that can be switched to
  std::vector<Pool> pools;                 // fitted to the plan accounts
  SwitchMode mode = SwitchMode::Auto;
  uint8_t threshold = 90;  // percent
  friend bool operator==(const SwitchConfig&, const SwitchConfig&) = default;
};

struct SwitchCandidate {
  std::string account;
  std::optional<std::string> model;
  bool model_changes = false;
  friend bool operator==(const SwitchCandidate&, const SwitchCandidate&) = default;
};

struct AccountLimitView {
  bool limited = false;
  uint64_t limited_until = 0;
  uint64_t hits = 0;
  std::optional<LimitStatus> status;
  std::string account;
};

struct SwitchTarget {
  enum class Kind : uint8_t { NoSwitch, Found, NoneEligible } kind = Kind::NoSwitch;
  AccountLimitView view;
  SwitchCandidate target;                                // Found
  std::optional<std::pair<std::string, uint64_t>> next;  // NoneEligible: next expected room
};

// A session's switch record, shared by the turn and the interface under `mu`.
struct SwitchShared {
  std::mutex mu;
  SwitchConfig config;                                   // guarded by mu
  std::vector<std::pair<std::string, uint64_t>> failed;  // guarded by mu: (account, until)
  struct Report {
    std::string account;
    bool limited = false;
    uint64_t hits = 0;
  };
  std::optional<Report> report;  // guarded by mu
};

// Whether the account can serve the model (its catalogue in the remembered directory).
bool offers_model(std::string_view account, std::string_view model);
std::vector<SwitchCandidate> build_fallback_order(const SwitchConfig& config,
                                                  std::string_view model, std::string_view account,
                                                  uint64_t now,
                                                  const LimitTable& table = limit_table());
bool switch_candidate_eligible(uint8_t threshold, std::string_view account, uint64_t now,
                               const std::vector<std::string>& excluded,
                               const LimitTable& table = limit_table());
SwitchTarget choose_switch_target(const SwitchConfig& config, std::string_view model,
                                  std::string_view account, uint64_t now,
                                  const std::vector<std::string>& excluded,
                                  const LimitTable& table = limit_table());

std::string describe_account_limit(const AccountLimitView& view, uint64_t now);
std::string no_eligible_notice(const AccountLimitView& view,
                               const std::optional<std::pair<std::string, uint64_t>>& next,
                               uint64_t now);
std::string switch_notice(const AccountLimitView& view, const SwitchCandidate& target,
                          uint64_t now);
std::optional<ModelChoice> target_choice(std::string_view account,
                                         const std::optional<std::string>& model);
bool catalog_is_stale(const ModelCatalog& catalog, std::string_view account, uint64_t now);

// SwitchShared operations; the caller holds shared.mu.
std::vector<std::string> cooling_accounts(const SwitchShared& shared, uint64_t now);
void mark_account_failed(SwitchShared& shared, std::string_view account, uint64_t until);
SwitchTarget next_pool_member(const SwitchShared& shared, std::string_view model,
                              std::string_view account, uint64_t now,
                              const LimitTable& table = limit_table());
std::optional<SwitchCandidate> retry_target(const SwitchShared& shared, std::string_view model,
                                            std::string_view account, uint64_t now,
                                            const LimitTable& table = limit_table());
// The check at each step boundary. It is asked with the session's model, so accounts whose
// catalogue lists models can qualify.
bool switch_due(SwitchShared& shared, std::string_view account, std::string_view model,
                uint64_t now, const LimitTable& table = limit_table());
bool note_limit_report(SwitchShared& shared, const AccountLimitView& view);
// Takes the lock and the system time, then switch_due.
bool switch_due_now(SwitchShared& shared, std::string_view account, std::string_view model);

// The fallback chain as the settings give it: the rotation ring for "ring", the listed
// choices for a list, else none.
std::vector<std::string> fallback_chain(const Settings& settings);

// What the usage-limit handler needs of the live session. The run's session implements it;
// switch_to builds the backend for the choice and applies it (or fails leaving the session
// as it was).
class LimitSession {
 public:
  virtual ~LimitSession() = default;
  virtual std::string account() const = 0;
  virtual std::string model() const = 0;
  [[nodiscard]] virtual std::expected<void, std::string> switch_to(const ModelChoice& choice) = 0;
};

// One run's record of the handler.
struct LimitSwitch {
  std::vector<std::string> chain;  // choice texts of the fallback chain
  std::vector<std::pair<std::string, uint64_t>> recently_failed;  // (label, time)
  SwitchConfig config{{}, {}, {}, SwitchMode::Auto, 90};
  std::vector<std::string> tried;     // labels of this turn
  std::vector<std::string> excluded;  // accounts whose switch failed this turn
  std::optional<std::filesystem::path> config_dir;
  // Builds the switch configuration at the first usage limit; run once.
  std::function<SwitchConfig()> loader;
  uint32_t moves = 0;
  bool handled = false;
};

struct LimitFailure {
  std::string text;
  ProviderErrorClass error_class = ProviderErrorClass::Other;
  uint16_t status = 0;  // for TransientStatus
  bool new_turn = false;
};

// True when the session moved to another account or model (the caller runs the turn again).
bool handle_usage_limit(LimitSwitch& ls, LimitSession& session, const LimitFailure& failure,
                        const std::function<void(std::string_view)>& notify, uint64_t now,
                        LimitTable& table = limit_table());
void remember_failed_choice(LimitSwitch& ls, std::string_view label, uint64_t time);
std::optional<ModelChoice> next_fallback_choice(const LimitSwitch& ls, std::string_view model,
                                                std::string_view account,
                                                const std::vector<std::string>& tried,
                                                uint64_t now);
bool choice_matches(const ModelChoice& choice, std::string_view model, std::string_view account,
                    std::string_view default_account);
std::string choice_label(std::string_view model, std::string_view account);
std::string failure_reason_text(ProviderErrorClass c, uint16_t status);
std::string fallback_notice(std::string_view from, std::string_view to, ProviderErrorClass c,
                            uint16_t status);

}  // namespace vx::core
