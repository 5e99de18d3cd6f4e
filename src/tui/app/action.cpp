// The numbers of the session loop's actions and of the key layer's outcomes,
// and the conversion of an outcome into the action of the same meaning.
#include "tui/app/action.h"

#include <type_traits>

namespace vx::tui {

AppActionKind app_action_kind(const AppAction& action) {
  return std::visit(
      [](const auto& a) {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, ActNothing>) return AppActionKind::Nothing;
        else if constexpr (std::is_same_v<T, ActStartTurn>) return AppActionKind::StartTurn;
        else if constexpr (std::is_same_v<T, ActStopTurn>) return AppActionKind::StopTurn;
        else if constexpr (std::is_same_v<T, ActSteer>) return AppActionKind::Steer;
        else if constexpr (std::is_same_v<T, ActQuit>) return AppActionKind::Quit;
        else if constexpr (std::is_same_v<T, ActOpenLink>) return AppActionKind::OpenUrl;
        else if constexpr (std::is_same_v<T, ActCopyWithProgram>) return AppActionKind::CopyWithProgram;
        else if constexpr (std::is_same_v<T, ActOpenFile>) return AppActionKind::OpenFile;
        else if constexpr (std::is_same_v<T, ActShellCommand>) return AppActionKind::RunShellEscape;
        else if constexpr (std::is_same_v<T, ActWorker>) return AppActionKind::Worker;
        else if constexpr (std::is_same_v<T, ActOpenInEditor>) return AppActionKind::OpenInEditor;
        else return AppActionKind::NothingDue;
      },
      action);
}

OutcomeKind outcome_kind(const CommandOutcome& outcome) {
  return std::visit(
      [](const auto& o) {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, OutUnchanged>) return OutcomeKind::Unchanged;
        else if constexpr (std::is_same_v<T, OutDone>) return OutcomeKind::Done;
        else if constexpr (std::is_same_v<T, OutSubmit>) return OutcomeKind::Submit;
        else if constexpr (std::is_same_v<T, OutInterrupt>) return OutcomeKind::Interrupt;
        else if constexpr (std::is_same_v<T, OutSteer>) return OutcomeKind::Steer;
        else if constexpr (std::is_same_v<T, OutShell>) return OutcomeKind::RunShellEscape;
        else if constexpr (std::is_same_v<T, OutWorker>) return OutcomeKind::Worker;
        else if constexpr (std::is_same_v<T, OutOpenInEditor>) return OutcomeKind::OpenInEditor;
        else return OutcomeKind::Quit;
      },
      outcome);
}

AppAction to_app_action(CommandOutcome outcome) {
  return std::visit(
      [](auto&& o) -> AppAction {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, OutSubmit>) return ActStartTurn{std::move(o.request)};
        else if constexpr (std::is_same_v<T, OutInterrupt>) return ActStopTurn{};
        else if constexpr (std::is_same_v<T, OutSteer>) return ActSteer{std::move(o.text)};
        else if constexpr (std::is_same_v<T, OutQuit>) return ActQuit{};
        else if constexpr (std::is_same_v<T, OutShell>)
          return ActShellCommand{std::move(o.label), std::move(o.command)};
        else if constexpr (std::is_same_v<T, OutWorker>) return ActWorker{std::move(o.command)};
        else if constexpr (std::is_same_v<T, OutOpenInEditor>)
          return ActOpenInEditor{std::move(o.text)};
        else return ActNothing{};
      },
      std::move(outcome));
}

}  // namespace vx::tui
