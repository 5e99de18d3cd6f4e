// The permission decision for one workflow check command.
#include "core/workflow/check_permit.h"

#include <fmt/format.h>

#include <span>
#include <vector>

#include "core/workflow/missing_checker.h"
#include "core/permit/checker/checker.h"
#include "core/permit/checker/checker_backend.h"
#include "core/permit/decide.h"
#include "core/permit/settle.h"
#include "core/permit/setup.h"
#include "json/jsonw.h"

namespace vx::core::workflow {

std::optional<std::string> check_command_refusal(const CheckPermitSetup& setup,
                                                 std::string_view command) {
  const PermissionMode mode = setup.mode ? setup.mode->effective() : PermissionMode::Ask;
  permit::PermitState state = permit::new_permit_state(mode, setup.project_root, setup.config_dir);
  // The session's own mode record: a mode the person switches to while answering holds for
  // the session too, and an explicit choice keeps the project's wish from overriding it.
  if (setup.mode) state.mode = setup.mode;
  if (setup.asker) state.asker_slot = setup.asker;

  json::JsonWriter args;
  args.buf += "{\"command\":";
  json::jsonw_string_lossy(args, command);
  args.buf += '}';
  const permit::ToolCallView call{"check", "bash", args.buf};
  std::vector<permit::PermitVerdict> verdicts =
      permit::check_call_permission(state, std::span(&call, 1));
  // A check has no checker model of its own: where the rules leave it to the checker, its
  // failure sends the question on to the person.
  MissingCheckerBackend missing;
  permit::BackendCheckerLink link(missing);
  const permit::CheckerContext context{setup.model, {}, {}};
  const std::optional<permit::CheckerSpend> spend =
      permit::checker_criteria(state, std::span(&call, 1), verdicts, context, link);
  const permit::SettleResult settled =
      permit::settle_tool_call(state, std::span(&call, 1), verdicts, spend,
                               [&setup] { return setup.cancelled && setup.cancelled(); });
  if (settled.decisions.empty()) return fmt::format("the check `{}` was not decided", command);
  const permit::PermitDecision& d = settled.decisions.front();
  if (d.allowed) return std::nullopt;
  std::string why = d.reason;
  if (why.empty()) why = d.message.substr(0, d.message.find('\n'));
  return fmt::format("the check `{}` was refused: {}", command, why);
}

}  // namespace vx::core::workflow
