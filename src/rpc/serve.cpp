// The server loop: read a line, answer it, go on. A line that cannot be read
// as a request is answered with its error and the id null; the loop goes on.
#include "rpc/serve.h"

#include <fmt/format.h>

#include <vector>

#include "core/env.h"
#include "core/permit/mode.h"
#include "core/permit/state.h"
#include "core/turn/conversation_reset.h"
#include "core/turn/question.h"
#include "core/turn/request/request_build.h"
#include "json/json.h"
#include "platform/check.h"
#include "platform/files.h"
#include "platform/text/strings.h"
#include "platform/text/utf8.h"
#include "rpc/serve/askers.h"
#include "rpc/serve/goal_run.h"
#include "rpc/serve/progress.h"
#include "rpc/serve/turns.h"

namespace vx::rpc {
namespace {

using platform::trim_blanks;

void skip_blanks(json::JsonCursor& c) {
  while (c.pos < c.text.size() && platform::is_blank(c.text[c.pos])) ++c.pos;
}

// A protocol string: its raw text, refused when it holds escapes.
std::expected<std::string, RpcError> protocol_string(json::JsonCursor& c) {
  auto s = json::json_read_string(c);
  if (!s) return std::unexpected(RpcError{kParseError, "corrupted string"});
  if (s->has_escapes)
    return std::unexpected(
        RpcError{kInvalidRequest, "escape sequences in a protocol field are not supported"});
  return std::string(s->text);
}

using Result = std::expected<std::string, RpcError>;

Result tools_list(core::AgentSession& s, RpcRun& run) {
  if (!run.backend) return std::unexpected(RpcError{kServerRefused, run.no_backend});
  s.tooling.official_host = ai::is_official_api_host(*run.backend);
  // Outside agent programs speak no wire of their own here: they count as Anthropic.
  const auto& v = run.backend->variant();
  const bool outside = std::holds_alternative<ai::ClaudeCodeBackend>(v) ||
                       std::holds_alternative<ai::MuseBackend>(v) ||
                       std::holds_alternative<ai::AgyBackend>(v);
  const ai::Wire wire = outside ? ai::Wire::Anthropic : run.backend->backend_wire();
  core::web_tool_specs(s, wire);
  json::JsonWriter w;
  json::jsonw_begin_object(w);
  json::jsonw_key(w, "tools");
  json::jsonw_begin_array(w);
  for (const auto* list : {&s.tooling.builtin_tools, &s.tooling.provider_tools}) {
    for (const ai::ToolSpec& t : *list) {
      json::jsonw_begin_object(w);
      json::jsonw_key(w, "name");
      json::jsonw_string_lossy(w, t.name);
      json::jsonw_key(w, "description");
      json::jsonw_string_lossy(w, t.description);
      json::jsonw_key(w, "schema");
      json::jsonw_raw(w, t.schema.empty() ? std::string_view("{}") : t.schema);
      json::jsonw_end_object(w);
    }
  }
  json::jsonw_end_array(w);
  json::jsonw_end_object(w);
  return std::move(w.buf);
}

void history_block(json::JsonWriter& w, const ai::ContentItem& it) {
  const auto str = [&](std::string_view k, std::string_view v) {
    json::jsonw_key(w, k);
    json::jsonw_string_lossy(w, v);
  };
  const auto num = [&](std::string_view k, uint64_t v) {
    json::jsonw_key(w, k);
    json::jsonw_u64(w, v);
  };
  json::jsonw_begin_object(w);
  switch (it.kind) {
    case ai::ItemKind::Text:
    case ai::ItemKind::Server:
      str("type", "text");
      str("text", it.text);
      break;
    case ai::ItemKind::Thinking:
      str("type", "thinking");
      str("text", it.text);
      break;
    case ai::ItemKind::ToolUse:
      str("type", "tool_use");
      str("id", it.id);
      str("name", it.name);
      str("args", it.arguments);
      break;
    case ai::ItemKind::ToolResult:
      str("type", "tool_result");
      str("id", it.id);
      str("content", it.text);
      if (!it.note.empty()) str("note", it.note);
      json::jsonw_key(w, "is_error");
      json::jsonw_bool(w, it.is_error());
      break;
    case ai::ItemKind::Image:
    case ai::ItemKind::Document: {
      const bool image = it.kind == ai::ItemKind::Image;
      str("type", image ? "image" : "document");
      str("media", ai::media_type_text(it.media()));
      str("name", it.name);
      str("path", it.path);
      num("size", it.size);
      if (image) {
        num("w", it.width);
        num("h", it.height);
      } else {
        num("pages", it.pages);
      }
      json::jsonw_key(w, "restored");
      json::jsonw_bool(w, it.data == nullptr);
      break;
    }
  }
  json::jsonw_end_object(w);
}

Result session_history(const core::AgentSession& s) {
  json::JsonWriter w;
  json::jsonw_begin_object(w);
  json::jsonw_key(w, "messages");
  json::jsonw_begin_array(w);
  for (const ai::Message& m : s.conversation.history) {
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "role");
    json::jsonw_string(w, m.role == ai::Role::User ? "user" : "assistant");
    json::jsonw_key(w, "blocks");
    json::jsonw_begin_array(w);
    for (const ai::ContentItem& it : m.items) history_block(w, it);
    json::jsonw_end_array(w);
    json::jsonw_end_object(w);
  }
  json::jsonw_end_array(w);
  json::jsonw_end_object(w);
  return std::move(w.buf);
}

// `params` member `key` as an optional string: an object without it, a null
// member, an empty array or null params count as not given.
std::expected<std::optional<std::string>, bool> optional_string_param(std::string_view params,
                                                                      std::string_view key) {
  const std::string_view p = trim_blanks(params);
  if (p == "null" || p == "[]") return std::optional<std::string>();
  json::JsonCursor c(p);
  if (p.empty() || p.front() != '{' || !json::json_begin_object(c)) return std::unexpected(false);
  std::optional<std::string> found;
  while (true) {
    auto k = json::json_next_key(c);
    if (!k) return std::unexpected(false);
    if (!*k) break;
    if ((*k)->text != key) {
      if (!json::json_skip_value(c)) return std::unexpected(false);
      continue;
    }
    skip_blanks(c);
    if (c.pos < p.size() && p[c.pos] == 'n') {
      if (!json::json_read_null(c)) return std::unexpected(false);
      found.reset();
      continue;
    }
    auto v = json::read_json_string_token(c);
    if (!v) return std::unexpected(false);
    found = std::move(*v);
  }
  return found;
}

Result session_mode(const RpcRequest& r, core::AgentSession& s) {
  auto mode = optional_string_param(r.params, "mode");
  if (!mode)
    return std::unexpected(RpcError{
        kInvalidParams, "`mode` expects ask, auto or yolo, and what came was not a string"});
  std::optional<core::PermissionMode> chosen;
  if (*mode) {
    chosen = core::parse_permission_mode(trim_blanks(**mode));
    if (!chosen)
      return std::unexpected(RpcError{
          kInvalidParams, fmt::format("`mode` expects ask, auto or yolo, and what came was \"{}\"",
                                      echo_value(**mode))});
  }
  if (!s.services.permit || !s.services.permit->mode)
    return std::unexpected(RpcError{
        kServerRefused, "the session has no permissions: the server was built without them"});
  if (chosen) s.services.permit->mode->choose(*chosen);
  return fmt::format(R"({{"mode":"{}"}})",
                     core::permission_mode_word(s.services.permit->mode->effective()));
}

Result session_model(const RpcRequest& r, RpcRun& run) {
  core::AgentSession& s = *run.session;
  auto target = optional_string_param(r.params, "target");
  if (!target)
    return std::unexpected(RpcError{kInvalidParams,
                                    "`target` is a string: \"model\", "
                                    "\"model@provider[/alias]\" or \"@provider[/alias]\""});
  json::JsonWriter w;
  const auto report = [&](const std::string* endpoint) {
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "model");
    json::jsonw_string_lossy(w, s.choice.model);
    json::jsonw_key(w, "account");
    if (s.choice.account.empty())
      json::jsonw_null(w);
    else
      json::jsonw_string_lossy(w, s.choice.account);
    if (endpoint != nullptr) {
      json::jsonw_key(w, "endpoint");
      json::jsonw_string_lossy(w, *endpoint);
    }
    json::jsonw_key(w, "effort");
    json::jsonw_string(w, ai::effort_word(s.choice.effort));
    json::jsonw_end_object(w);
    return std::move(w.buf);
  };
  if (!*target) return report(nullptr);
  auto choice = core::parse_model_choice(**target);
  if (!choice)
    return std::unexpected(
        RpcError{kInvalidParams, fmt::format("`target`: {}", echo_value(choice.error()))});
  if (!run.accounts)
    return std::unexpected(RpcError{
        kServerRefused,
        "switching models is unavailable: the server was started with no link to accounts"});
  std::optional<std::string> config_dir = run.config_dir;
  if (!config_dir) {
    auto found = platform::config_dir(run.env != nullptr ? *run.env : core::process_env());
    if (found) config_dir = found->string();
  }
  auto rebuilt = run.accounts->rebuild_backend(s, *choice, config_dir);
  if (!rebuilt) return std::unexpected(RpcError{kServerRefused, rebuilt.error()});
  run.backend = std::move(rebuilt->backend);
  run.no_backend.clear();
  if (s.services.cancel) run.backend->set_cancel_flag(*s.services.cancel);
  return report(&rebuilt->endpoint);
}

Result session_reset(RpcRun& run) {
  core::reset_todo_state(*run.session, {});
  run.goal.reset();
  return std::string(R"({"ok":true})");
}

Result dispatch(const RpcRequest& r, RpcRun& run, MethodCall& call) {
  core::AgentSession& s = *run.session;
  if (r.method == "tools.list") return tools_list(s, run);
  if (r.method == "session.history") return session_history(s);
  if (r.method == "session.reset") return session_reset(run);
  if (r.method == "session.mode") return session_mode(r, s);
  if (r.method == "session.model") return session_model(r, run);
  if (r.method == "session.prompt") return session_prompt(r.params, call);
  if (r.method == "session.goal") return session_goal(r.params, call);
  return std::unexpected(
      RpcError{kMethodNotFound, fmt::format("no such method `{}`", echo_value(r.method))});
}

// The permission asker goes into the session's shared slot when it has one,
// else it becomes the session's own; the question asker only with
// --questions. Both read through one router.
RpcQuestionAsker* install_askers(RpcRun& run, const std::shared_ptr<RpcStreams>& streams) {
  core::AgentSession& s = *run.session;
  auto router = std::make_shared<AnswerRouter>(streams);
  if (s.services.permit) {
    auto asker = std::make_unique<RpcPermissionAsker>(router, run.questions);
    if (s.services.permit->asker_slot) {
      core::permit::set_permission_asker(*s.services.permit->asker_slot, std::move(asker));
    } else {
      s.services.permit->asker = std::move(asker);
    }
  }
  // --questions is the client's promise that a person answers; it does not
  // bring back a question tool that the run's agent type left out.
  if (!run.questions || !s.tooling.questions_allowed) return nullptr;
  auto asker = std::make_shared<RpcQuestionAsker>(router);
  RpcQuestionAsker* raw = asker.get();
  core::install_question_asker(s, std::move(asker));
  return raw;
}
}  // namespace

std::expected<void, StreamError> run_rpc_server(RpcRun& run,
                                                const std::shared_ptr<RpcStreams>& streams) {
  VX_ASSERT(run.session != nullptr);
  core::AgentSession& session = *run.session;
  RpcQuestionAsker* questions = install_askers(run, streams);
  // A client hears what the run says at its start as the standard error of a print run
  // says it: a program driving the server may read nothing else.
  if (!run.start_notes.empty()) {
    Notifier notifier(streams);
    for (const std::string& text : run.start_notes) notifier.note(text);
    if (notifier.failed()) return std::unexpected(*notifier.failed());
  }
  json::JsonWriter w;
  while (true) {
    auto line = streams->read_line_locked();
    if (!line) return std::unexpected(line.error());
    if (!*line) return {};
    const RpcLine& got = **line;
    const std::string_view text = trim_blanks(got.text);
    if (text.empty() && !got.too_long) continue;
    json::jsonw_reset(w);
    auto request = got.too_long
                       ? std::expected<RpcRequest, RpcError>(std::unexpected(line_too_long_error()))
                       : parse_rpc_request(text);
    if (!request) {
      rpc_error_object(w, RpcId{RpcId::Kind::Null, 0, {}}, request.error());
    } else {
      Notifier notifier(streams);
      MethodCall call{run, notifier, questions};
      Result result = dispatch(*request, run, call);
      // A notification that failed to go out ends the server unanswered.
      if (notifier.failed()) return std::unexpected(*notifier.failed());
      if (request->id.kind == RpcId::Kind::Absent) {
        if (session.cancelled()) return {};
        continue;  // a notification gets no answer, not even an error
      }
      if (result) {
        rpc_envelope(w, request->id);
        w.buf += R"(,"result":)";
        w.buf += *result;
        w.buf += '}';
      } else {
        rpc_error_object(w, request->id, result.error());
      }
    }
    VX_TRY_VOID(streams->write_line_locked(w.buf));
    if (session.cancelled()) return {};
  }
}

}  // namespace vx::rpc
