// The numbers of the interface channel's events.
#include "tui/app/event.h"

#include <type_traits>

namespace vx::tui {

UiEventKind ui_event_kind(const UiEvent& event) {
  return std::visit(
      [](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, InputBytes>) return UiEventKind::InputBytes;
        else if constexpr (std::is_same_v<T, TerminalInput>) return UiEventKind::Terminal;
        else if constexpr (std::is_same_v<T, TurnProgress>) return UiEventKind::TurnProgress;
        else if constexpr (std::is_same_v<T, TurnFailed>) return UiEventKind::TurnFailed;
        else if constexpr (std::is_same_v<T, TurnCompleted>) return UiEventKind::TurnCompleted;
        else if constexpr (std::is_same_v<T, Notice>) return UiEventKind::Notice;
        else if constexpr (std::is_same_v<T, FoldEnded>) return UiEventKind::Notice;
        else if constexpr (std::is_same_v<T, Consent>) return UiEventKind::Consent;
        else if constexpr (std::is_same_v<T, QuestionAsked>) return UiEventKind::QuestionAsked;
        else if constexpr (std::is_same_v<T, Relay>) return UiEventKind::Relay;
        else if constexpr (std::is_same_v<T, Tick>) return UiEventKind::Tick;
        else if constexpr (std::is_same_v<T, FileExcerpt>) return UiEventKind::FileExcerpt;
        else if constexpr (std::is_same_v<T, ShellDone>) return UiEventKind::ShellDone;
        else if constexpr (std::is_same_v<T, ModelFallback>) return UiEventKind::ModelFallback;
        else if constexpr (std::is_same_v<T, SettingsChanged>) return UiEventKind::SettingsChanged;
        else if constexpr (std::is_same_v<T, SubagentFinished>) return UiEventKind::SubagentProgress;
        else if constexpr (std::is_same_v<T, SubagentStep>) return UiEventKind::SubagentProgress;
        else if constexpr (std::is_same_v<T, GoalUpdate>) return UiEventKind::GoalUpdate;
        else if constexpr (std::is_same_v<T, SideAnswer>) return UiEventKind::SideAnswer;
        else if constexpr (std::is_same_v<T, SessionLoaded>) return UiEventKind::SessionLoaded;
        else if constexpr (std::is_same_v<T, ModelSwitched>) return UiEventKind::ModelSwitched;
        else if constexpr (std::is_same_v<T, ModelChangeRefused>) return UiEventKind::ModelChangeRefused;
        else if constexpr (std::is_same_v<T, CatalogUpdate>) return UiEventKind::CatalogUpdate;
        else if constexpr (std::is_same_v<T, PeerLetters>) return UiEventKind::PeerLetters;
        else if constexpr (std::is_same_v<T, PeerList>) return UiEventKind::PeerList;
        else if constexpr (std::is_same_v<T, PeerErrandDone>) return UiEventKind::PeerLetters;
        else if constexpr (std::is_same_v<T, MemoryChanged>) return UiEventKind::MemoryChanged;
        else if constexpr (std::is_same_v<T, ContextShown>) return UiEventKind::ContextShown;
        else if constexpr (std::is_same_v<T, SessionListArrived>) return UiEventKind::SessionList;
        else if constexpr (std::is_same_v<T, AdvisorProgress>) return UiEventKind::AdvisorProgress;
        else if constexpr (std::is_same_v<T, AdvisorAnswer>) return UiEventKind::AdvisorAnswer;
        else if constexpr (std::is_same_v<T, GitPanel>) return UiEventKind::GitPanel;
        else if constexpr (std::is_same_v<T, ScheduleTick>) return UiEventKind::ScheduleTick;
        else if constexpr (std::is_same_v<T, BooksEvent>) return UiEventKind::Books;
        else if constexpr (std::is_same_v<T, AccountsResult>) return UiEventKind::AccountsResult;
        else if constexpr (std::is_same_v<T, ReleaseFound>) return UiEventKind::ReleaseFound;
        else if constexpr (std::is_same_v<T, Rewound>) return UiEventKind::Rewound;
        else if constexpr (std::is_same_v<T, RewindChoicesArrived>) return UiEventKind::RewindChoices;
        else if constexpr (std::is_same_v<T, WorkflowNews>) return UiEventKind::WorkflowNews;
        else if constexpr (std::is_same_v<T, WorkflowPlanned>) return UiEventKind::WorkflowNews;
        else if constexpr (std::is_same_v<T, StepSubagentStarted>)
          return UiEventKind::StepSubagentStarted;
        else if constexpr (std::is_same_v<T, SuggesterText>) return UiEventKind::SuggesterText;
        else if constexpr (std::is_same_v<T, SessionTitle>) return UiEventKind::SessionTitle;
        else if constexpr (std::is_same_v<T, AccountsChanged>) return UiEventKind::AccountsChanged;
        else if constexpr (std::is_same_v<T, EarlierRequests>)
          return UiEventKind::SettingsChanged;
        else return UiEventKind::Resize;
      },
      event);
}

}  // namespace vx::tui
