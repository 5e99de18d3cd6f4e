// What the App keeps about its current model beyond the name and account:
// the traits the effort is fitted to, the efforts chosen per model in this
// session, the note the worker still has to hear after the traits changed,
// and the model changes asked of the worker. Only the interface thread
// touches it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/capability.h"
#include "ai/effort.h"
#include "core/accounts/account.h"
#include "core/catalog/context_window.h"

namespace vx::tui {

// The worker is to run `model` with these traits at this effort.
struct EffortNote {
  std::string model;
  std::uint64_t flags = 0;
  ai::EffortLevel effort = ai::EffortLevel::Off;
};

struct ModelState {
  ai::ModelTraits traits;  // of the current (account, model)
  // The effort last chosen per model in this session; names unique.
  std::vector<std::pair<std::string, ai::EffortLevel>> remembered_efforts;
  std::optional<EffortNote> pending_effort_note;
  // The latest change handed to the worker, and how many were asked since
  // the count was last cleared (it stops at 255).
  std::optional<core::ModelChoice> pending_change;
  std::uint8_t change_count = 0;
  // A speed tier chosen here still to be written and handed to the worker
  // (empty text: standard).
  std::optional<std::string> pending_speed_tier;
  // The (account, model) last asked of the catalogue for its fast modes,
  // joined by a space; asked once until another pair was asked.
  std::string tier_query_key;
  // That question is on its way: the speed key runs again when it is answered.
  bool tier_query_pending = false;
  // What each account's own configuration said about its window, by account
  // address; the reader asks an account not heard from yet (none: unknown).
  std::map<std::string, core::CodexWindowConfig, std::less<>> window_facts;
  std::function<core::CodexWindowConfig(std::string_view account)> read_window_facts;
};

}  // namespace vx::tui
