// The advisor's question is a row under the input from the moment it is asked: its id is
// "advisor-" and the request number, so that its run's events and its end find it.
#include "tui/app/advisor.h"

#include <algorithm>

#include "core/lang.h"
#include "platform/unicode_space.h"
#include "tui/app/rows.h"
#include "tui/app/subagent_rows.h"
#include "tui/app/submit.h"
#include "tui/fold.h"

namespace vx::tui {

namespace {

std::string advisor_id(std::uint32_t number) {
  std::string id = "advisor-";
  push_decimal(number, id);
  return id;
}

}  // namespace

std::optional<std::string_view> parse_ask(std::string_view text) {
  const std::string_view trimmed = platform::trim_unicode_space(text);
  if (!trimmed.starts_with("/ask")) return std::nullopt;
  const std::string_view rest = trimmed.substr(4);
  if (!rest.empty() && platform::unicode_space_at(rest) == 0) return std::nullopt;
  return platform::trim_unicode_space(rest);
}

std::optional<CommandOutcome> ask_advisor(App& app, std::string_view text, platform::MonoTime now) {
  const std::optional<std::string_view> question = parse_ask(text);
  if (!question) return std::nullopt;
  if (question->empty()) {
    push_notice(app, core::translate("what to ask about: `/ask QUESTION`"));
    return OutDone{};
  }
  const std::string_view model = app.services.advisor
                                     ? platform::trim_unicode_space(*app.services.advisor)
                                     : std::string_view();
  if (model.empty()) {
    push_notice(app, core::translate("no advisor set: `/model`, Ctrl+H on a row"));
    return OutDone{};
  }
  if (app.run_state == RunState::Stopping) {
    push_notice(app, core::translate("the turn is still stopping \xE2\x80\x94 ask afterwards"));
    return OutDone{};
  }
  if (app.run_state == RunState::Working)
    show_flash(app, core::translate("the advisor will be asked after the turn"), now);
  write_message_block(app, platform::trim_unicode_space(text));
  const std::uint32_t number = ++app.advisor_requests;
  app.advisor_questions.emplace_back(number, std::string(*question));
  SubagentEntry row;
  row.id = advisor_id(number);
  row.type = "advisor";
  row.description = std::string(*question);
  row.started = now;
  row.background = true;
  app.status_facts.subagents.entries.push_back(std::move(row));
  core::AdviceRequest request;
  request.question = std::string(*question);
  request.model = std::string(model);
  request.number = number;
  return OutWorker{core::WorkerCommand::of(core::WorkerCommandKind::AskAdvice, std::move(request))};
}

void advisor_progress(App& app, const AdvisorProgress& progress, platform::MonoTime now) {
  core::TurnEvent nested;
  nested.kind = core::TurnEventKind::Nested;
  nested.id = advisor_id(progress.number);
  nested.inner = std::make_shared<const core::TurnEvent>(progress.event);
  follow_subagent_event(app, nested, now);
}

AppAction advisor_answered(App& app, AdvisorAnswer answer, platform::MonoTime now) {
  std::erase_if(app.advisor_questions, [&](const auto& q) { return q.first == answer.number; });
  end_background_subagent(app, advisor_id(answer.number), answer.failed ? 3 : 2, answer.text,
                          now);
  if (answer.failed) {
    push_notice(app, core::translate(answer.text), StyleSlot::advisor);
    return ActNothing{};
  }
  std::string head = "\xE2\x97\x87 advisor \xC2\xB7 ";
  head += answer.question;
  push_notice(app, head, StyleSlot::advisor);
  if (platform::trim_unicode_space(answer.text).empty()) return ActNothing{};
  push_notice(app, answer.text, StyleSlot::text);
  core::AdviceAnswerRecord record;
  record.model = std::move(answer.model);
  record.question = std::move(answer.question);
  record.answer = std::move(answer.text);
  record.number = answer.number;
  return ActWorker{
      core::WorkerCommand::of(core::WorkerCommandKind::AdviceAnswer, std::move(record))};
}

}  // namespace vx::tui
