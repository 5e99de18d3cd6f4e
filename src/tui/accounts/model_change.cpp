// The worker performs its commands one after another, so a switch asked
// while a turn runs takes effect when the turn has ended.
#include "tui/accounts/model_change.h"

#include <fmt/format.h>

#include "ai/traits.h"
#include "core/accounts/choice.h"
#include "core/lang/lang.h"
#include "core/accounts/account.h"
#include "core/worker/types.h"
#include "platform/text/text.h"
#include "tui/accounts/rows.h"
#include "tui/transcript/rows.h"
#include "tui/app/state.h"

namespace vx::tui {

void remember_model_effort(App& app, std::string_view model, ai::EffortLevel level) {
  const std::string_view name =
      ai::split_effort_suffix(core::split_choice_model(model).model).first;
  if (name.empty()) return;
  auto& remembered = app.accounts.model.remembered_efforts;
  for (auto& [known, kept] : remembered)
    if (known == name) {
      kept = level;
      return;
    }
  remembered.emplace_back(std::string(name), level);
}

CommandOutcome request_model_change(App& app, core::ModelChoice choice) {
  const bool target_antigravity =
      choice.account ? choice.account->provider == "antigravity" : core::is_antigravity_account(app.session.account);
  if (target_antigravity && choice.model) {
    const auto [base, level] = ai::split_effort_suffix(*choice.model);
    if (level != ai::EffortLevel::None) {
      const std::string name(base);
      remember_model_effort(app, name, level);
      choice.model = name;
    }
  }
  if (app.turn.run_state != RunState::Idle)
    push_notice(
        app, fmt::format(fmt::runtime(core::translate("the model will change after the turn: {}")),
                         choice.text()));
  ModelState& m = app.accounts.model;
  if (m.change_count < 255) ++m.change_count;
  m.pending_change = choice;
  core::SwitchModelRequest request;
  request.choice = choice;
  // A level chosen for the model earlier in this session goes with it.
  if (choice.model)
    for (const auto& [model, level] : m.remembered_efforts)
      if (model == *choice.model) request.efforts.emplace_back(model, level);
  return OutWorker{
      core::WorkerCommand::of(core::WorkerCommandKind::SwitchModel, std::move(request))};
}

bool model_entry_matches_name(std::string_view name, const ModelEntry& entry) {
  if (platform::eq_ignore_ascii_case(name, entry.name) || entry_matches_choice(entry, name)) return true;
  if (!core::is_antigravity_account(entry.account) || name.find('@') != std::string_view::npos) return false;
  const auto [base, level] = ai::split_effort_suffix(name);
  return level != ai::EffortLevel::None && platform::eq_ignore_ascii_case(base, entry.name);
}

}  // namespace vx::tui
