// The checker model that judges calls in auto mode: its domains (eight kinds
// of harm and the routine work that is allowed), the exchange for a group of
// calls, the reading of its answer, and what its verdicts do to each call.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ai/message.h"
#include "core/permit/mode.h"
#include "core/permit/checker/checker_link.h"
#include "core/permit/remember.h"
#include "core/permit/checker/side_model.h"
#include "core/permit/state.h"
#include "core/permit/types.h"

namespace vx::core::permit {

struct CheckerDomain {
  std::string_view name;
  std::string_view rule;        // what the checker is told
  std::string_view short_text;  // what the person is shown
};

// The nine rows: allow first, then the eight deniable domains 0..7.
[[nodiscard]] std::span<const CheckerDomain> checker_domain_table();
[[nodiscard]] std::string_view checker_domain_short(int index);

// A deniable domain by a word (trimmed, trailing dots dropped, case ignored).
[[nodiscard]] std::optional<CheckerDomain> checker_domains(std::string_view word);
// The domain a refusal reason names by its first word.
[[nodiscard]] std::optional<int> refusal_domain(std::string_view reason);

// The names of rows whose bit is set in the mask, rows numbered from first.
[[nodiscard]] std::vector<std::string_view> select_by_mask(std::span<const CheckerDomain> rows,
                                                           int first, uint8_t mask);

// The names of the domains whose bits are set, lowest bit first, joined by ", ".
[[nodiscard]] std::string masked_names(uint8_t mask);

// The person's own words, one text per message, oldest first.
[[nodiscard]] std::optional<std::string> next_person_words(std::span<const ai::Message> messages,
                                                           std::size_t& pos);

struct CheckerContext {
  std::string model;
  std::string account;  // may be empty
  std::span<const ai::Message> conversation;
};

struct CheckerRequestContext {
  std::optional<std::string> config_dir;
  std::string project_root;
  std::string model;
  std::string account;
  std::span<const ai::Message> conversation;
  std::vector<std::optional<std::string>> path_notes;  // one per call
  uint8_t unchecked_mask = 0;
  PermissionMode mode = PermissionMode::Auto;
  bool subagent = false;
  CheckerLink* fallback = nullptr;
};

struct CheckerVerdict {
  std::string id;
  bool allowed = false;
  std::string reason;
  friend bool operator==(const CheckerVerdict&, const CheckerVerdict&) = default;
};

struct CallVerdict {
  bool allowed = false;
  std::string reason;
};

struct CheckerOutcome {
  ai::Usage usage;
  std::vector<std::optional<CallVerdict>> verdicts;  // one per call of the group
};

[[nodiscard]] std::string checker_call_blocks(std::span<const ToolCallView> calls,
                                              const CheckerRequestContext& ctx,
                                              std::string_view hosts_line);
[[nodiscard]] std::string checker_system_text(uint8_t mask);
[[nodiscard]] std::string project_hosts_line(std::string_view project_root);

[[nodiscard]] std::vector<CheckerVerdict> read_model_verdicts(std::string_view answer);
// The service's answer; an error text when it cannot be used.
[[nodiscard]] std::expected<std::pair<std::vector<CheckerVerdict>, ai::Usage>, std::string>
read_service_answer(std::string_view body, bool per_domain, uint8_t mask);
[[nodiscard]] std::optional<std::string> checker_error_message(std::string_view answer);
[[nodiscard]] CheckerOutcome match_verdicts(std::span<const std::string> ids,
                                            const std::vector<CheckerVerdict>& verdicts,
                                            const ai::Usage& usage);

// The per-domain service questions are asked of models whose name begins so.
inline constexpr std::string_view kPerDomainModelPrefix = "quorva/";

// One exchange for a group of at most 8 calls.
[[nodiscard]] std::expected<CheckerOutcome, std::string> checker_prompt(
    SideModelSlot& slot, std::span<const ToolCallView> calls, const CheckerRequestContext& ctx);

// Judges every Check verdict of a batch, replacing it in place; no spend when
// there is none.
[[nodiscard]] std::optional<CheckerSpend> checker_criteria(PermitState& state,
                                                           std::span<const ToolCallView> calls,
                                                           std::span<PermitVerdict> verdicts,
                                                           const CheckerContext& context,
                                                           CheckerLink& backend);

}  // namespace vx::core::permit
