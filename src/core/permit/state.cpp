// The permission state of a session and its shared records.
#include "core/permit/state.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "core/permit/path_text.h"

namespace vx::core::permit {

std::string_view decided_by_word(DecidedBy by) {
  switch (by) {
    case DecidedBy::Builtin:
      return "builtin";
    case DecidedBy::Hard:
      return "hard";
    case DecidedBy::Rule:
      return "rule";
    case DecidedBy::Cache:
      return "cache";
    case DecidedBy::Judge:
      return "judge";
    case DecidedBy::Human:
      return "human";
    case DecidedBy::Mode:
      return "mode";
    case DecidedBy::Nobody:
      return "nobody";
  }
  return "nobody";
}

std::string_view rule_tool_name(std::string_view tool) {
  if (tool == "job_start") return "bash";
  if (tool == "mcp_call") return "mcp";
  return tool;
}

PermissionMode effective_mode(uint8_t b) {
  if ((b & kModeProjectAsks) && !(b & kModeExplicit)) return PermissionMode::Ask;
  uint8_t m = b & kModeMask;
  if (m & 0x02) return PermissionMode::Yolo;
  return m == 1 ? PermissionMode::Auto : PermissionMode::Ask;
}

void ModeCell::choose(PermissionMode mode) {
  uint8_t b = byte();
  set_byte(
      static_cast<uint8_t>((b & kModeProjectAsks) | kModeExplicit | static_cast<uint8_t>(mode)));
}

std::optional<std::string> ModeCell::rules_listing() const {
  std::lock_guard lock(mu_);
  return listing_;
}

void ModeCell::set_rules_listing(std::string text) {
  std::lock_guard lock(mu_);
  listing_ = std::move(text);
}

PermissionAnswer answer_from_word(std::string_view word, std::string_view reason) {
  using K = PermissionAnswer::Kind;
  if (word == "allow") return {K::AllowOnce, {}};
  if (word == "allow_always") return {K::AllowAlways, {}};
  if (word == "allow_auto") return {K::AllowAuto, {}};
  if (word == "allow_yolo") return {K::AllowYolo, {}};
  return {K::Refuse, std::string(reason)};
}

void AskerSlot::install(std::unique_ptr<PermissionAsker> asker) {
  bool human = asker && asker->has_human();
  {
    std::lock_guard lock(mu_);
    asker_ = std::move(asker);
  }
  human_.store(human);
  installed_.store(true);
}

PermissionAnswer AskerSlot::ask(const PermissionAsk& question) {
  std::lock_guard lock(mu_);
  if (!asker_) return {PermissionAnswer::Kind::Refuse, {}};
  return asker_->ask(question);
}

PermissionAnswer AskerSlot::ask_unless(const PermissionAsk& question,
                                      const std::function<bool()>& withdrawn) {
  std::unique_lock lock(mu_, std::defer_lock);
  const auto gone = [&] { return withdrawn && withdrawn(); };
  while (!lock.try_lock_for(std::chrono::milliseconds(50)))
    if (gone()) return {PermissionAnswer::Kind::Refuse, {}};
  if (!asker_ || gone()) return {PermissionAnswer::Kind::Refuse, {}};
  return asker_->ask_unless(question, withdrawn);
}

void set_permission_asker(AskerSlot& slot, std::unique_ptr<PermissionAsker> asker) {
  slot.install(std::move(asker));
}

void CheckerChoiceSlot::put(Pending p) {
  std::lock_guard lock(mu_);
  pending_ = std::move(p);
}

std::optional<CheckerChoiceSlot::Pending> CheckerChoiceSlot::take() {
  std::lock_guard lock(mu_);
  auto p = std::move(pending_);
  pending_.reset();
  return p;
}

PermitState::PermitState() = default;
PermitState::~PermitState() = default;
PermitState::PermitState(PermitState&&) noexcept = default;
PermitState& PermitState::operator=(PermitState&&) noexcept = default;

void install_asker_in_slot(PermitState& state, std::unique_ptr<PermissionAsker> asker) {
  if (state.asker_slot) {
    state.asker_slot->install(std::move(asker));
  } else {
    state.asker = std::move(asker);
  }
}

void queue_permission_notice(PermitState& state, std::string text) {
  for (const auto& seen : state.notices_seen) {
    if (seen == text) return;
  }
  state.notices_seen.push_back(text);
  state.notices.push_back(std::move(text));
}

bool person_present(PermitState& state) {
  if (state.asker) return state.asker->has_human();
  return state.asker_slot && state.asker_slot->installed() && state.asker_slot->has_human();
}

void push_remembered(PermitState& state, RememberedVerdict v) {
  if (state.remembered.size() >= kMaxRemembered) state.remembered.erase(state.remembered.begin());
  state.remembered.push_back(std::move(v));
}

void drop_checker_verdicts(PermitState& state) {
  std::erase_if(state.remembered,
                [](const RememberedVerdict& v) { return v.by == DecidedBy::Judge; });
}

void forget_permit_decisions(PermitState& state) {
  state.remembered.clear();
  state.kind_grants.clear();
  state.declined.clear();
  state.refusals_in_a_row = 0;
  state.refusals_in_session = 0;
  state.asks_after_refusals = false;
}

std::string home_relative(const PermitState& state, std::string_view path) {
  std::string p = normalize_path(path);
  if (state.home_dir) {
    std::string h = normalize_path(*state.home_dir);
    if (h != "/" && path_inside(p, h)) {
      std::string rel = relative_to(p, h);
      return rel.empty() ? "~" : "~/" + rel;
    }
  }
  return p;
}

std::string personal_rules_label(const PermitState& state) {
  if (!state.config_dir) return "~/.config/vexmoor/permissions.toml";
  return home_relative(state, join_path(*state.config_dir, "permissions.toml"));
}

}  // namespace vx::core::permit
