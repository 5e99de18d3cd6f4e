#include "tui/host/turn_sink.h"

#include <chrono>
#include <utility>

#include "core/worker/context_rows.h"
#include "tui/app/arms.h"
#include "tui/host/reply_wait.h"

namespace vx::tui {
namespace {

using Kind = core::UiEvent::Kind;

// How often a waiting asker looks at the turn's cancel mark.
constexpr std::chrono::milliseconds kCancelPoll{50};

bool is_streamed_text(core::TurnEventKind kind) {
  return kind == core::TurnEventKind::Text || kind == core::TurnEventKind::Thinking;
}

}  // namespace

bool text_continues(const TurnProgress& text, const core::TurnEvent& y, core::FoldReason reason) {
  const core::TurnEvent& x = text.event;
  return is_streamed_text(x.kind) && y.kind == x.kind && text.fold_reason == reason &&
         x.attempt == y.attempt && x.of == y.of && x.id == y.id && x.name == y.name &&
         x.detail == y.detail && x.failed == y.failed && x.signature == y.signature && !x.inner &&
         !y.inner && x.results.empty() && y.results.empty();
}

namespace {

bool fold_text_into(UiEvent& last, const core::TurnEvent& next, core::FoldReason reason) {
  auto* queued = std::get_if<TurnProgress>(&last);
  if (!queued || !text_continues(*queued, next, reason)) return false;
  queued->event.text += next.text;
  return true;
}

}  // namespace

bool fold_queued_text(UiEvent& last, UiEvent& next) {
  const auto* piece = std::get_if<TurnProgress>(&next);
  return piece && fold_text_into(last, piece->event, piece->fold_reason);
}

std::optional<UiEvent> worker_reply_event(core::UiEvent e) {
  switch (e.kind) {
    case Kind::ShellResult:
      return ShellDone{std::move(e.text), std::move(e.status), e.figure};
    case Kind::GitVerdict:
      if (e.git_action) return GitChecked{e.git_action->ticket, std::move(e.failure)};
      [[fallthrough]];
    case Kind::AdviceFailure:
      if (!e.failure || e.failure->empty()) return std::nullopt;
      return Notice{std::move(*e.failure)};
    case Kind::ScheduleTick:
      return ScheduleTick{};
    case Kind::Sheet:
      if (e.sheet_kind == core::kSheetContext && !e.rows.empty())
        return ContextShown{std::move(e.rows), e.clearing};
      if (e.text.empty()) return std::nullopt;
      if (e.sheet_kind == core::kSheetText)
        return ServiceJobDone{kSkillsSheetErrand, "skills", 0, false, std::move(e.text)};
      return Notice{std::move(e.text)};
    default:
      if (e.text.empty()) return std::nullopt;
      return Notice{std::move(e.text)};
  }
}

namespace {

// The choice as the person named it: "MODEL@account", or the model alone.
ModelSwitch named_switch(std::string_view choice) {
  ModelSwitch r;
  const std::size_t at = choice.rfind('@');
  r.model.assign(choice.substr(0, at));
  if (at != std::string_view::npos) r.account.assign(choice.substr(at + 1));
  return r;
}

}  // namespace

std::optional<UiEvent> ui_event_of(core::UiEvent e, uint64_t now_ms) {
  switch (e.kind) {
    case Kind::TurnProgress:
    case Kind::FoldProgress: {
      core::TurnEvent event = std::move(e.event);
      // The views of a log record live only as long as the turn's call.
      event.history = nullptr;
      event.results = {};
      if (event.kind == core::TurnEventKind::Wait) {
        event.wait_ms = e.wait_until_ms > now_ms ? e.wait_until_ms - now_ms : 0;
        event.failed = e.usage_limit;
      }
      return TurnProgress{std::move(event), e.reason};
    }
    case Kind::FallbackReport:
      if (e.text.empty()) return std::nullopt;
      return ModelFallback{fallback_record(std::move(e.text))};
    case Kind::AccountSwitched:
      if (e.text.empty()) return std::nullopt;
      if (e.model_record) {
        ModelSwitch r = named_switch(e.model_record->choice);
        r.note = std::move(e.text);
        return ModelFallback{std::move(r), 1};
      }
      return Notice{std::move(e.text)};
    case Kind::Notice:
    case Kind::Phase:
      if (e.text.empty()) return std::nullopt;
      return Notice{std::move(e.text)};
    case Kind::FoldDone:
      return FoldEnded{
          e.reason, e.figure, e.cancelled, std::move(e.text), core::rows_tokens(e.rows),
          e.kept,   e.trimmed};
    case Kind::TurnFinished:
      if (!e.finished) return TurnFailed{std::nullopt, e.error_class};
      return TurnCompleted{std::move(*e.finished)};
    case Kind::TurnFailed:
      return TurnFailed{std::move(e.failure), e.error_class};
    case Kind::ContextFigures:
      return std::nullopt;
    case Kind::AccountsResult:
      return AccountsResult{std::move(e.text)};
    case Kind::RefreshCatalog:
      if (e.text.empty()) return std::nullopt;
      return CatalogUpdate{std::move(e.text)};
    case Kind::SessionState:
      if (e.state_kind == core::SessionStateKind::Phase)
        return GoalUpdate{std::nullopt, e.text == "judging" ? kGoalJudging : kGoalChecking};
      if (e.state_kind != core::SessionStateKind::Goal) return std::nullopt;
      return GoalUpdate{std::move(e.goal), std::nullopt};
    case Kind::ModelSwitched: {
      ModelSwitch r = named_switch(e.text);
      r.effort = e.effort;
      return ModelSwitched{std::move(r)};
    }
    case Kind::ModelError:
      if (e.text.empty()) return std::nullopt;
      return ModelChangeRefused{std::move(e.text)};
    case Kind::HistoryRestored:
      return SessionLoaded{
          std::move(e.shown),         std::move(e.text),  false,
          std::move(e.restored.goal), std::move(e.notes), std::move(e.restored.ultra)};
    case Kind::SessionSwitched:
      return SessionLoaded{
          std::move(e.shown),         std::move(e.text),  true,
          std::move(e.restored.goal), std::move(e.notes), std::move(e.restored.ultra)};
    case Kind::Rewound:
      return Rewound{std::move(e.shown), std::move(e.notes), std::move(e.text),
                     std::move(e.prompt)};
    case Kind::RewindChoices:
      return RewindChoicesArrived{std::move(e.choices)};
    case Kind::PromptHistory:
      return EarlierRequests{std::move(e.items)};
    case Kind::SkillsMenu:
      return SkillsListed{std::move(e.pairs)};
    case Kind::SessionList:
      // An empty list too: it replaces one whose sessions are gone.
      return SessionListArrived{std::move(e.sessions)};
    case Kind::AdvisorProgress:
      return AdvisorProgress{e.advice.number, std::move(e.event)};
    case Kind::AdviceFailure:
      if (!e.failure || e.failure->empty()) return std::nullopt;
      [[fallthrough]];
    case Kind::AdvisorAnswer: {
      AdvisorAnswer a{e.advice.number, std::move(e.advice.question), std::move(e.advice.model),
                      std::move(e.text), e.failure.has_value()};
      if (e.failure) a.text = std::move(*e.failure);
      return a;
    }
    default:
      return worker_reply_event(std::move(e));
  }
  return std::nullopt;
}

bool InterfaceLink::send(core::UiEvent event) {
  if (ui_->closed()) return false;
  const int64_t wall = clock_.wall_ns();
  const uint64_t now_ms = wall > 0 ? static_cast<uint64_t>(wall / 1'000'000) : 0;
  auto mapped = ui_event_of(std::move(event), now_ms);
  if (!mapped) return true;
  // A fast answer comes in pieces of a few bytes: folded while still queued, and
  // the worker waits when the screen falls far behind, so the queue stays short.
  return ui_->send_bounded(std::move(*mapped), fold_queued_text);
}

bool InterfaceLink::send_turn_event(const core::TurnEvent& event) {
  if (!is_streamed_text(event.kind) || event.inner || !event.results.empty())
    return UiChannel::send_turn_event(event);
  return ui_->send_bounded_made(
      [&](UiEvent& last) { return fold_text_into(last, event, core::FoldReason::Asked); },
      [&] {
        TurnProgress piece{event};
        piece.event.history = nullptr;
        return UiEvent{std::move(piece)};
      },
      /*lazy=*/true);
}

std::optional<size_t> InterfaceLink::ask(const core::ScreenQuestion& question) {
  core::Question q;
  q.question = question.text;
  q.header = question.header;
  for (const auto& o : question.options) q.options.push_back({o.label, o.description});
  auto reply = std::make_shared<platform::Channel<core::AskOutcome>>();
  if (!ui_->send(QuestionAsked{QuestionRequest{{std::move(q)}, reply}})) return std::nullopt;
  auto outcome = await_reply(*reply, *ui_);
  if (!outcome || outcome->kind != core::AskOutcomeKind::Answered || outcome->answers.empty())
    return std::nullopt;
  const uint8_t marked = outcome->answers.front().marked;
  for (size_t i = 0; i < question.options.size() && i < 8; ++i)
    if (marked & (1u << i)) return i;
  return std::nullopt;
}

core::permit::PermissionAnswer InterfacePermissionAsker::ask(
    const core::permit::PermissionAsk& question) {
  auto reply = std::make_shared<platform::Channel<core::permit::PermissionAnswer>>();
  if (!ui_->send(Consent{ConsentRequest{question, reply}}))
    return {core::permit::PermissionAnswer::Kind::Unanswered, "the interface has closed"};
  auto answer = await_reply(*reply, *ui_);
  // A closed channel is a question withdrawn or a session that ended before
  // the person answered: no refusal of theirs.
  if (!answer) return {core::permit::PermissionAnswer::Kind::Unanswered, ""};
  return std::move(*answer);
}

core::permit::PermissionAnswer InterfacePermissionAsker::ask_unless(
    const core::permit::PermissionAsk& question, const std::function<bool()>& withdrawn) {
  auto reply = std::make_shared<platform::Channel<core::permit::PermissionAnswer>>();
  if (!ui_->send(Consent{ConsentRequest{question, reply}}))
    return {core::permit::PermissionAnswer::Kind::Unanswered, "the interface has closed"};
  auto answer = await_reply(*reply, *ui_, withdrawn);
  if (answer) return std::move(*answer);
  if (withdrawn && withdrawn()) {
    // The prompt still open learns of it from the closed channel at the next event.
    reply->close();
    (void)ui_->send(Tick{});
  }
  return {core::permit::PermissionAnswer::Kind::Unanswered, ""};
}

core::AskOutcome InterfaceQuestionAsker::ask(const std::vector<core::Question>& questions,
                                             const std::function<bool()>& cancelled) {
  auto reply = std::make_shared<platform::Channel<core::AskOutcome>>();
  if (!ui_->send(QuestionAsked{QuestionRequest{questions, reply, keep_}}))
    return {core::AskOutcomeKind::Nobody, {}, "the interface has closed"};
  for (;;) {
    if (auto outcome = reply->recv_for(kCancelPoll)) return std::move(*outcome);
    if (reply->closed()) return {core::AskOutcomeKind::Closed, {}, ""};
    if (cancelled && cancelled()) {
      // The dialog still open learns of it from the closed channel.
      reply->close();
      return {core::AskOutcomeKind::Cancelled, {}, ""};
    }
  }
}

}  // namespace vx::tui
