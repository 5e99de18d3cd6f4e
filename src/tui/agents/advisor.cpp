// The advisor's question is a row under the input from the moment it is asked: its id is
// "advisor-" and the request number, so that its run's events and its end find it.
#include "tui/agents/advisor.h"

#include <algorithm>

#include "core/lang/lang.h"
#include "core/session/record.h"
#include "core/turn/event_record.h"
#include "core/turn/fold_request.h"
#include "tui/main/cost.h"
#include "tui/main/status.h"
#include "platform/text/unicode_space.h"
#include "tui/transcript/rows.h"
#include "tui/agents/subagent_rows.h"
#include "tui/term/fold.h"
#include "tui/input/calls.h"
#include "tui/commands/calls.h"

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
  const std::string_view model = app.services.state.advisor
                                     ? platform::trim_unicode_space(*app.services.state.advisor)
                                     : std::string_view();
  if (model.empty()) {
    push_notice(app, core::translate("no advisor set: `/model`, Ctrl+H on a row"));
    return OutDone{};
  }
  if (app.turn.run_state == RunState::Stopping) {
    push_notice(app, core::translate("the turn is still stopping \xE2\x80\x94 ask afterwards"));
    return OutDone{};
  }
  if (app.turn.run_state == RunState::Working)
    show_flash(app, core::translate("the advisor will be asked after the turn"), now);
  write_message_block(app, platform::trim_unicode_space(text));
  const std::uint32_t number = ++app.agents.advisor_requests;
  AdvisorCall call;
  call.number = number;
  call.model = std::string(model);
  call.started = now;
  app.agents.advisor_calls.push_back(std::move(call));
  SubagentEntry row;
  row.id = advisor_id(number);
  row.type = "advisor";
  row.description = std::string(*question);
  row.started = now;
  row.background = true;
  app.session.status_facts.subagents.entries.push_back(std::move(row));
  core::AdviceRequest request;
  request.question = std::string(*question);
  request.model = std::string(model);
  request.number = number;
  return OutWorker{core::WorkerCommand::of(core::WorkerCommandKind::AskAdvice, std::move(request))};
}

void advisor_progress(App& app, const AdvisorProgress& progress, platform::MonoTime now) {
  add_advisor_usage(app, progress.number, progress.event);
  core::TurnEvent nested;
  nested.kind = core::TurnEventKind::Nested;
  nested.id = advisor_id(progress.number);
  nested.inner = std::make_shared<const core::TurnEvent>(progress.event);
  follow_subagent_event(app, nested, now);
}

void add_advisor_usage(App& app, std::uint32_t number, const core::TurnEvent& e) {
  ai::Usage part;
  if (e.kind == core::TurnEventKind::ToolDone) {
    // A web tool that names no cost cost something all the same.
    part.cost = e.cost;
    part.cost_partial = e.cost_partial || (!e.cost && (e.name == "web_fetch" || e.name == "web_search"));
  } else if (e.kind == core::TurnEventKind::StepEnd || e.kind == core::TurnEventKind::Check) {
    part = e.usage;
    if (part.web_search_requests > 0 && !part.cost) part.cost_partial = true;
  } else {
    return;
  }
  if (part.is_zero()) return;
  auto call = std::find_if(app.agents.advisor_calls.begin(), app.agents.advisor_calls.end(),
                           [&](const AdvisorCall& c) { return c.number == number; });
  // The session's total: the cost the event names, else its tokens priced for the advisor's
  // model (kept in that model's row until its price is known).
  core::session::Signature sig;
  sig.of = core::session::SignatureOfKind::Advisor;
  if (call != app.agents.advisor_calls.end()) sig.by.push_back({call->model, false, false, {}});
  sig.input = part.input;
  sig.output = part.output;
  sig.cost_partial = part.cost_partial;
  if (part.input + part.output + part.cache_read + part.cache_write == 0) {
    sig.cost = part.cost;
  } else {
    sig.request = core::usage_of(part);
    sig.request->cost = part.cost;
  }
  add_turn_cost(app.session.session_spend, sig);
  // Its tokens are the session's as well; the turn's own figures stay the turn's, whose record
  // would otherwise count them a second time beside the advisor's.
  add_session_tokens(app, part);
  if (call == app.agents.advisor_calls.end()) return;
  ai::add_usage(call->usage, part);
  if (part.input + part.output == 0 && !part.cost) return;
  call->footer.clear();
  core::session::format_token_count(call->footer, ai::sat_add(call->usage.input, call->usage.output));
  call->footer += " tok";
  core::session::format_money_approx(call->footer, shown_cost(app, *call), false);
}

std::optional<std::uint64_t> shown_cost(const App& app, const AdvisorCall& call) {
  const SpendModel& current = app.session.session_spend.current;
  if (current.price && model_ids_match(call.model, current.model, current.account)) {
    core::ModelCatalogInfo info;
    info.input = current.price->input;
    info.output = current.price->output;
    return core::price_usage(&info, current.account, call.usage);
  }
  return call.usage.cost;
}

AppAction advisor_answered(App& app, AdvisorAnswer answer, platform::MonoTime now) {
  AdvisorCall call;
  if (auto it = std::find_if(app.agents.advisor_calls.begin(), app.agents.advisor_calls.end(),
                             [&](const AdvisorCall& c) { return c.number == answer.number; });
      it != app.agents.advisor_calls.end()) {
    call = std::move(*it);
    app.agents.advisor_calls.erase(it);
  }
  end_background_subagent(app, advisor_id(answer.number), answer.failed ? 3 : 2, answer.text,
                          now);
  core::session::Signature sig;
  sig.of = core::session::SignatureOfKind::Advisor;
  const std::string& model = call.model.empty() ? answer.model : call.model;
  if (!model.empty()) sig.by.push_back({model, false, false, {}});
  if (call.started && now > *call.started)
    sig.ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now - *call.started).count());
  if (call.usage.input + call.usage.output > 0) {
    sig.input = call.usage.input;
    sig.output = call.usage.output;
    sig.thinking = call.usage.thinking;
  }
  sig.cost = shown_cost(app, call);
  sig.cost_partial = call.usage.cost_partial;
  sig.about = answer.question;
  if (answer.failed) {
    std::string row = "advisor ";
    row += core::translate(answer.text);
    push_styled_row(app, row, StyleSlot::error);
    if (sig.input + sig.output == 0 && !sig.cost) return ActNothing{};
    // What the failed call spent still belongs in the session's record.
    core::session::LogRecord record;
    record.kind = core::session::RecordKind::Signed;
    record.signature = std::move(sig);
    return ActWorker{core::WorkerCommand::of(core::WorkerCommandKind::RecordLog, std::move(record))};
  }
  std::string head = "advisor \xC2\xB7 ";
  head += answer.question;
  SignedBlock block{std::move(head), answer.text, std::move(call.footer)};
  if (app.turn.run_state == RunState::Idle) push_signed_block(app, block);
  else app.agents.signed_blocks.push_back(std::move(block));
  if (platform::trim_unicode_space(answer.text).empty()) return ActNothing{};
  core::AdviceAnswerRecord record;
  record.model = std::move(answer.model);
  record.question = std::move(answer.question);
  record.answer = std::move(answer.text);
  record.number = answer.number;
  record.signature = std::move(sig);
  return ActWorker{
      core::WorkerCommand::of(core::WorkerCommandKind::AdviceAnswer, std::move(record))};
}

void push_signed_block(App& app, const SignedBlock& block) {
  std::string row = "\xE2\x97\x87 ";
  row += block.title;
  push_styled_row(app, row, StyleSlot::advisor);
  std::string_view body = block.body;
  while (!body.empty()) {
    const std::size_t end = body.find('\n');
    row = "\xE2\x94\x83 ";
    row += body.substr(0, end);
    push_styled_row(app, row, StyleSlot::text);
    if (end == std::string_view::npos) break;
    body.remove_prefix(end + 1);
  }
  row = "\xE2\x94\x97 ";
  row += block.footer;
  push_styled_row(app, row, StyleSlot::dim);
}

void show_signed_blocks(App& app) {
  for (const SignedBlock& block : std::exchange(app.agents.signed_blocks, {})) push_signed_block(app, block);
}

}  // namespace vx::tui
