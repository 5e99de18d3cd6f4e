// The JSON-RPC side of a goal slice: parameters, notifications, the result.
#include "rpc/serve/goal_run.h"

#include <fmt/format.h>

#include "core/goal/goal.h"
#include "core/goal/run.h"
#include "rpc/serve/goal_verdict.h"
#include "rpc/serve/params.h"

namespace vx::rpc {
namespace {

RpcError invalid(std::string text) {
  return RpcError{kInvalidParams, std::move(text)};
}

std::string goal_result(const std::optional<core::session::GoalState>& goal) {
  if (!goal) return R"({"state":"none"})";
  json::JsonWriter w;
  json::jsonw_begin_object(w);
  core::write_goal_event(*goal, w);
  json::jsonw_key(w, "text");
  json::jsonw_string_lossy(w, goal->text);
  json::jsonw_end_object(w);
  return std::move(w.buf);
}

struct GoalParams {
  std::optional<std::string> text, check;
  std::optional<uint32_t> turns, slice, minutes;
  std::optional<bool> clear, resume;
};

std::expected<GoalParams, RpcError> read_goal_params(std::string_view params) {
  GoalParams p;
  std::optional<RpcError> wrong;
  const bool read = each_member(params, [&](std::string_view k, std::string_view v) {
    const auto text = [&](std::optional<std::string>& into, std::string_view message) {
      into = string_value(v);
      if (!into) wrong = invalid(std::string(message));
    };
    const auto count = [&](std::optional<uint32_t>& into, std::string_view message) {
      into = count_value(v);
      if (!into) wrong = invalid(std::string(message));
    };
    const auto flag = [&](std::optional<bool>& into, std::string_view message) {
      into = bool_value(v);
      if (!into) wrong = invalid(std::string(message));
    };
    if (k == "text") text(p.text, "`text` is a string");
    if (k == "check") text(p.check, "`check` is a string");
    if (k == "turns") count(p.turns, "`turns` is a count");
    if (k == "slice") count(p.slice, "`slice` is a count");
    if (k == "minutes") count(p.minutes, "`minutes` is a count");
    if (k == "clear") flag(p.clear, "`clear` is true or false");
    if (k == "resume") flag(p.resume, "`resume` is true or false");
    return !wrong;  // the first member of a wrong type decides
  });
  if (wrong) return std::unexpected(*wrong);
  if (!read) return std::unexpected(invalid("broken parameters"));
  return p;
}

}  // namespace

std::expected<std::string, RpcError> session_goal(std::string_view params, MethodCall& call) {
  RpcRun& run = call.run;
  auto p = read_goal_params(params);
  if (!p) return std::unexpected(p.error());
  if (p->clear.value_or(false)) {
    run.goal.reset();
    return goal_result(run.goal);
  }
  if (p->text) {
    core::GoalCeilings ceilings;
    ceilings.turns = p->turns.value_or(0);
    ceilings.minutes = p->minutes.value_or(0);
    auto spec = core::validate_goal(*p->text, p->check, ceilings);
    if (!spec) return std::unexpected(invalid(spec.error()));
    run.goal = core::new_goal_state(*spec);
  } else if (p->resume.value_or(false)) {
    if (!run.goal) return std::unexpected(RpcError{kServerRefused, "there is no goal to resume"});
    core::session::GoalState resumed = *run.goal;
    if (p->turns) resumed.turns = *p->turns;
    if (p->minutes) resumed.minutes = *p->minutes;
    if (p->check) resumed.check = *p->check;
    auto ok = core::resume_goal(resumed);
    if (!ok) return std::unexpected(RpcError{kServerRefused, ok.error()});
    run.goal = std::move(resumed);
  } else {
    return goal_result(run.goal);
  }

  if (!run.backend) return std::unexpected(RpcError{kServerRefused, run.no_backend});
  core::session::GoalState& goal = *run.goal;
  call.notifier.goal([&](json::JsonWriter& w) { core::write_goal_set_event(goal, w); });
  core::GoalTurnHooks hooks;
  hooks.sink = call.sink();
  hooks.on_judged = [&](const core::session::GoalRound& check, const core::session::GoalState&) {
    call.notifier.goal([&](json::JsonWriter& w) { write_goal_verdict_fields(check, w); });
  };
  std::vector<std::string> notes;
  hooks.on_compact = [&](core::AgentSession& s, int64_t request) {
    return fold_for_call(
        call, s,
        request < 0 ? std::nullopt : std::optional<uint64_t>(static_cast<uint64_t>(request)),
        notes);
  };
  hooks.on_usage_limit = usage_limit_hook(run, call.notifier);
  const uint32_t slice = p->slice && *p->slice != 0 ? *p->slice : 1;
  core::run_goal_turns(*run.session, *run.backend, goal, {}, slice, hooks);
  if (call.notifier.failed()) return std::unexpected(RpcError{kServerRefused, {}});
  for (const std::string& note : notes) call.notifier.note(note);
  for (const std::string& note : run.session->conversation.notices) call.notifier.note(note);
  run.session->conversation.notices.clear();
  return goal_result(run.goal);
}

}  // namespace vx::rpc
