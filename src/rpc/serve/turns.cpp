// session.prompt: its parameters are read by skipping through the raw params
// text; a request refused before its turn changes nothing in the session.
#include "rpc/serve/turns.h"

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <filesystem>

#include "core/attach.h"
#include "core/env.h"
#include "core/event_json.h"
#include "core/providers/extra.h"
#include "core/turn/agent.h"
#include "core/turn/attach_turns.h"
#include "core/turn/compaction.h"
#include "core/turn/fold_request.h"
#include "core/turn/limit_rerun.h"
#include "json/json.h"
#include "platform/env.h"
#include "rpc/serve/params.h"

namespace vx::rpc {
namespace {

using Result = std::expected<std::string, RpcError>;

RpcError malformed(std::string text) {
  return RpcError{kInvalidParams, std::move(text)};
}

constexpr std::string_view kAttachmentsShape =
    "`attachments` is an array of objects {\"path\": \"\xE2\x80\xA6\"}";

// The paths of `attachments`, in order; absent, null and [] give none.
std::expected<std::vector<std::string>, RpcError> attachment_paths(std::string_view raw) {
  std::vector<std::string> paths;
  if (raw.empty() || raw == "null") return paths;
  json::JsonCursor c(raw);
  if (!json::json_begin_array(c)) return std::unexpected(malformed(std::string(kAttachmentsShape)));
  while (true) {
    auto more = json::json_next_element(c);
    if (!more) return std::unexpected(malformed(std::string(kAttachmentsShape)));
    if (!*more) break;
    auto element = json::json_raw_value(c);
    if (!element) return std::unexpected(malformed(std::string(kAttachmentsShape)));
    std::optional<std::string> path;
    bool broken = false;
    const bool object = each_member(*element, [&](std::string_view k, std::string_view v) {
      if (k != "path") return true;
      path = string_value(v);
      broken = !path;
      return true;
    });
    if (!object || broken || !path)
      return std::unexpected(malformed(std::string(kAttachmentsShape)));
    paths.push_back(std::move(*path));
  }
  return paths;
}

std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& t : texts) {
    if (!out.empty()) out += '\n';
    out += t;
  }
  return out;
}

// The loaded attachments, or every error text joined.
std::expected<std::vector<ai::ContentItem>, RpcError> load_attachments(
    const std::vector<std::string>& written, const RpcRun& run) {
  std::vector<ai::ContentItem> items;
  if (written.empty()) return items;
  // `~` in a path is the home of the environment the server runs in.
  std::string home = ".";
  const platform::EnvLookup& env = run.env != nullptr ? *run.env : core::process_env();
  if (auto h = env.lookup("HOME"); h && !h->empty()) home = *h;
  std::error_code ec;
  const std::string cwd = std::filesystem::current_path(ec).string();
  std::vector<std::string> errors;
  std::vector<std::string> taken;
  std::vector<std::string> named;
  for (const std::string& path : written) {
    std::string resolved = core::resolve_attach_path(path, cwd, home);
    if (std::find(taken.begin(), taken.end(), resolved) != taken.end()) continue;
    taken.push_back(resolved);
    named.push_back(path.starts_with("~") ? resolved : path);
  }
  const core::AttachmentLimits limits;
  for (const std::string& path : named) {
    // No file has a longer name, and the error would otherwise send the whole
    // client value back.
    if (path.size() > PATH_MAX) {
      errors.push_back(
          fmt::format("{}: the path is longer than {} bytes", echo_value(path), PATH_MAX));
      continue;
    }
    auto file = core::attach_file_argument(path, cwd);
    if (!file) {
      errors.push_back(file.error());
      continue;
    }
    auto item = core::load_attachment(*file, limits);
    if (!item) {
      errors.push_back(item.error());
      continue;
    }
    items.push_back(std::move(*item));
    if (auto within = core::check_attachment_budget(items, limits); !within) {
      errors.push_back(std::move(within.error()));
      break;
    }
  }
  if (!errors.empty()) return std::unexpected(malformed(joined(errors)));
  return items;
}

}  // namespace

core::TurnEventSink MethodCall::sink() {
  return [this](const core::TurnEvent& e) {
    if (questions != nullptr && e.kind == core::TurnEventKind::ToolStart && e.name == "question")
      questions->note_call_id(e.id);
    notifier.event(e);
  };
}

bool fold_for_call(MethodCall& call, core::AgentSession& s, std::optional<uint64_t> request,
                   std::vector<std::string>& notes) {
  RpcRun& run = call.run;
  if (!run.auto_compact) return false;
  if (++run.compactions >= 2) run.auto_compact = false;
  core::BackendFoldWriter writer(*run.backend, s.choice.model, s.choice.account);
  auto folded = core::compact_history(s, writer, core::kDefaultFoldInstruction, nullptr,
                                      rpc_fold_sink(call.notifier));
  const bool did = folded && folded->folded != 0;
  if (!did) run.auto_compact = false;
  notes.push_back(core::describe_compaction(request, folded));
  return did;
}

core::UsageLimitHook usage_limit_hook(RpcRun& run, Notifier& notifier) {
  if (!run.usage_limit) return {};
  // Each line goes out as it is said: a move to another model comes before the text of the
  // turn run again there.
  return [&run, &notifier](core::AgentSession& s, const core::LimitFailure& failure) {
    return run.usage_limit(s, failure, [&](std::string_view text) { notifier.note(text); });
  };
}

Result session_prompt(std::string_view params, MethodCall& call) {
  RpcRun& run = call.run;
  std::optional<std::string> text;
  std::string_view attachments_raw;
  const bool object = each_member(params, [&](std::string_view k, std::string_view v) {
    if (k == "text") text = string_value(v);
    if (k == "attachments") attachments_raw = v;
    return true;
  });
  if (!object || !text) return std::unexpected(malformed("the `text` parameter is required"));
  auto paths = attachment_paths(attachments_raw);
  if (!paths) return std::unexpected(paths.error());
  auto attachments = load_attachments(*paths, run);
  if (!attachments) return std::unexpected(attachments.error());
  if (!run.backend) return std::unexpected(RpcError{kServerRefused, run.no_backend});

  core::AgentSession& s = *run.session;
  std::vector<std::string> notes;
  core::LimitedTurn turn{usage_limit_hook(run, call.notifier)};
  // The turn folds a history that passes the window before sending it, and once after a
  // refusal for its size, as this call folds; the hook is this call's alone.
  s.services.fold_history = [&call, &notes](core::AgentSession& session,
                                            std::optional<uint64_t> percent) {
    return fold_for_call(call, session, percent, notes);
  };
  struct ClearFold {
    core::AgentSession& s;
    ~ClearFold() { s.services.fold_history = nullptr; }
  } clear_fold{s};
  core::TurnOutcome outcome = core::run_turn_past_limits(
      s, *run.backend, std::move(*text), std::move(*attachments), call.sink(), turn);
  while (outcome && !s.cancelled() && s.request.compaction_due) {
    s.request.compaction_due = false;
    // The turn loop does not know the server's switch: a history that will
    // not fold is not folded again and again.
    if (!run.auto_compact) break;
    fold_for_call(call, s, s.request.compaction_percent, notes);
    outcome = core::run_turn_past_limits(s, *run.backend, std::string(), {}, call.sink(), turn);
  }
  if (call.notifier.failed()) return std::unexpected(RpcError{kServerRefused, {}});
  for (const std::string& note : notes) call.notifier.note(note);
  for (const std::string& note : s.conversation.notices) call.notifier.note(note);
  s.conversation.notices.clear();
  if (!outcome)
    return std::unexpected(RpcError{
        kTurnFailed, core::readable_provider_error(core::fmt_turn_failure(outcome.error()))});

  json::JsonWriter w;
  json::jsonw_begin_object(w);
  json::jsonw_key(w, "text");
  json::jsonw_string_lossy(w, outcome->answer);
  json::jsonw_key(w, "stop");
  json::jsonw_string(w, rpc_stop_word(outcome->stop));
  json::jsonw_key(w, "steps");
  json::jsonw_u64(w, outcome->step);
  json::jsonw_key(w, "usage");
  core::encode_usage_object(w, outcome->usage);
  json::jsonw_end_object(w);
  return std::move(w.buf);
}

}  // namespace vx::rpc
