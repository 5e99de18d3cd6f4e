// Which action of the session loop each key-layer outcome stands for: one
// table, keyed by the outcome's name, so that no two places disagree.
#pragma once

#include <array>
#include <utility>

#include "tui/app/action.h"

namespace vx::tui {

inline constexpr std::array<std::pair<OutcomeKind, AppActionKind>, 52> kOutcomeActions = {{
    {OutcomeKind::Unchanged, AppActionKind::Nothing},
    {OutcomeKind::Done, AppActionKind::Nothing},
    {OutcomeKind::Submit, AppActionKind::StartTurn},
    {OutcomeKind::Interrupt, AppActionKind::StopTurn},
    {OutcomeKind::Steer, AppActionKind::Steer},
    {OutcomeKind::OpenInEditor, AppActionKind::OpenInEditor},
    {OutcomeKind::AttachClipboardImage, AppActionKind::AttachClipboardImage},
    {OutcomeKind::SessionAction, AppActionKind::SessionAction},
    {OutcomeKind::Fold, AppActionKind::Fold},
    {OutcomeKind::MeasureContext, AppActionKind::MeasureContext},
    {OutcomeKind::CommandMenuWord, AppActionKind::CommandMenuWord},
    {OutcomeKind::StartAfresh, AppActionKind::StartAfresh},
    {OutcomeKind::ResumeSession, AppActionKind::ResumeSession},
    {OutcomeKind::RunExtensionCommand, AppActionKind::RunExtensionCommand},
    {OutcomeKind::EffortChanged, AppActionKind::EffortChanged},
    {OutcomeKind::RunShellEscape, AppActionKind::RunShellEscape},
    {OutcomeKind::Rewind, AppActionKind::Rewind},
    {OutcomeKind::AskAdvisor, AppActionKind::AskAdvisor},
    {OutcomeKind::SettingsChanged, AppActionKind::SettingsChanged},
    {OutcomeKind::ThemeChanged, AppActionKind::ThemeChanged},
    {OutcomeKind::SidebarChanged, AppActionKind::SidebarChanged},
    {OutcomeKind::IndexModeChanged, AppActionKind::IndexModeChanged},
    {OutcomeKind::FollowUpsChanged, AppActionKind::FollowUpsChanged},
    {OutcomeKind::TodoChanged, AppActionKind::TodoChanged},
    {OutcomeKind::GoalJudgeTaken, AppActionKind::GoalJudgeTaken},
    {OutcomeKind::PeersCommand, AppActionKind::PeersCommand},
    {OutcomeKind::CheckerChanged, AppActionKind::CheckerChanged},
    {OutcomeKind::CompactorChanged, AppActionKind::CompactorChanged},
    {OutcomeKind::SettingsByteChanged, AppActionKind::SettingsByteChanged},
    {OutcomeKind::AddOfferedRule, AppActionKind::AddOfferedRule},
    {OutcomeKind::SignInOutsideSlot, AppActionKind::SignInOutsideSlot},
    {OutcomeKind::RunSignIn, AppActionKind::RunSignIn},
    {OutcomeKind::AccountsForm, AppActionKind::AccountsForm},
    {OutcomeKind::AccountsFormAlt, AppActionKind::AccountsFormAlt},
    {OutcomeKind::AccountsRequest, AppActionKind::AccountsRequest},
    {OutcomeKind::AccountsPairRequest, AppActionKind::AccountsPairRequest},
    {OutcomeKind::AccountsRefresh, AppActionKind::AccountsRefresh},
    {OutcomeKind::AccountsTextRequest, AppActionKind::AccountsTextRequest},
    {OutcomeKind::ChangeModel, AppActionKind::ChangeModel},
    {OutcomeKind::OpenAccountsWindow, AppActionKind::OpenAccountsWindow},
    {OutcomeKind::RotateModel, AppActionKind::RotateModel},
    {OutcomeKind::QueryAccount, AppActionKind::QueryAccount},
    {OutcomeKind::QueryAccountAlt, AppActionKind::QueryAccountAlt},
    {OutcomeKind::QueryAllAccounts, AppActionKind::QueryAllAccounts},
    {OutcomeKind::UsageQuery, AppActionKind::UsageQuery},
    {OutcomeKind::ResetLimit, AppActionKind::ResetLimit},
    {OutcomeKind::OpenUrl, AppActionKind::OpenUrl},
    {OutcomeKind::FixFailingCheck, AppActionKind::FixFailingCheck},
    {OutcomeKind::DraftWithModel, AppActionKind::DraftWithModel},
    {OutcomeKind::GitAction, AppActionKind::GitAction},
    {OutcomeKind::Quit, AppActionKind::Quit},
    {OutcomeKind::SpeedTierChanged, AppActionKind::SpeedTierChanged},
}};

// The action an outcome of this kind becomes.
[[nodiscard]] constexpr AppActionKind outcome_action(OutcomeKind kind) {
  for (const auto& [outcome, action] : kOutcomeActions) {
    if (outcome == kind) return action;
  }
  return AppActionKind::Nothing;
}

}  // namespace vx::tui
