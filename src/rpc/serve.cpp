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
#include "core/turn/request_build.h"
#include "json/json.h"
#include "platform/check.h"
#include "platform/files.h"
#include "platform/strings.h"
#include "platform/utf8.h"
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

namespace {

// A member the request reads, with the raw text of its value.
struct RequestField {
  enum class Kind : uint8_t { Id, Method, Params };
  Kind kind;
  std::string_view raw;
};

std::optional<RequestField::Kind> request_field(std::string_view key) {
  if (key == "id") return RequestField::Kind::Id;
  if (key == "method") return RequestField::Kind::Method;
  if (key == "params") return RequestField::Kind::Params;
  return std::nullopt;
}

RpcError parse_error(std::string_view message) {
  return RpcError{kParseError, std::string(message)};
}

// The error for a value that is not sound JSON, named by the member it stands in.
RpcError broken_value(std::string_view key, char first, const json::JsonError& e) {
  if (e.kind == json::JsonErrorKind::DepthLimit)
    return parse_error("the JSON nests more than 128 levels deep");
  if (key == "params") return parse_error("corrupted params");
  if (key == "method" || (key == "id" && first == '"')) return parse_error("corrupted string");
  if (key == "id") return parse_error("corrupted id");
  return parse_error("corrupted JSON");
}

// The first pass over a line: every byte of it is checked as JSON before any member is
// believed, and the members the request reads are collected in order.
std::expected<std::vector<RequestField>, RpcError> request_fields(std::string_view line) {
  json::JsonCursor c(line);
  skip_blanks(c);
  if (c.pos >= line.size() || line[c.pos] != '{')
    return std::unexpected(parse_error("the line is not a JSON object"));
  ++c.pos;
  std::vector<RequestField> fields;
  const auto at = [&](char b) {
    skip_blanks(c);
    return c.pos < line.size() && line[c.pos] == b;
  };
  bool first = true;
  while (!(first && at('}'))) {
    first = false;
    if (!at('"')) return std::unexpected(parse_error("corrupted JSON"));
    const std::size_t key_at = c.pos;
    if (!json::json_check_value(c)) return std::unexpected(parse_error("corrupted JSON"));
    const std::string_view key = line.substr(key_at + 1, c.pos - key_at - 2);
    if (!at(':')) return std::unexpected(parse_error("corrupted JSON"));
    ++c.pos;
    skip_blanks(c);
    const std::size_t value_at = c.pos;
    const char lead = value_at < line.size() ? line[value_at] : '\0';
    if (auto ok = json::json_check_value(c); !ok)
      return std::unexpected(broken_value(key, lead, ok.error()));
    if (auto kind = request_field(key))
      fields.push_back({*kind, line.substr(value_at, c.pos - value_at)});
    if (at('}')) break;
    if (!at(',')) return std::unexpected(parse_error("corrupted JSON"));
    ++c.pos;
  }
  ++c.pos;
  skip_blanks(c);
  if (c.pos < line.size())
    return std::unexpected(parse_error("the line goes on after the JSON object"));
  return fields;
}

std::expected<RpcId, RpcError> read_id(std::string_view raw) {
  json::JsonCursor c(raw);
  const char b = raw.front();
  if (b == '"') {
    auto s = VX_TRY(protocol_string(c));
    return RpcId{RpcId::Kind::Str, 0, std::move(s)};
  }
  if (raw == "null") return RpcId{RpcId::Kind::Null, 0, {}};
  if (b == '-' || (b >= '0' && b <= '9')) {
    if (auto n = json::json_read_i64(c)) return RpcId{RpcId::Kind::Int, *n, {}};
  }
  return std::unexpected(RpcError{kInvalidRequest, "id must be a number or a string"});
}

// Writes `text` escaped, with ill-formed UTF-8 replaced, so that the line stays JSON
// whatever the text holds.
void escape_text(std::string& out, std::string_view text) {
  if (platform::utf8_is_valid(text)) {
    json::json_escape_append(out, text);
  } else {
    json::json_escape_append(out, platform::utf8_lossy(text));
  }
}

}  // namespace

std::expected<RpcRequest, RpcError> parse_rpc_request(std::string_view line) {
  auto fields = VX_TRY(request_fields(line));
  RpcRequest r;
  bool has_method = false;
  // The members in the order they came, a later one replacing an earlier one.
  for (const RequestField& f : fields) {
    switch (f.kind) {
      case RequestField::Kind::Id:
        r.id = VX_TRY(read_id(f.raw));
        break;
      case RequestField::Kind::Method: {
        json::JsonCursor c(f.raw);
        r.method = VX_TRY(protocol_string(c));
        has_method = true;
        break;
      }
      case RequestField::Kind::Params:
        r.params = std::string(f.raw);
        break;
    }
  }
  if (!has_method)
    return std::unexpected(RpcError{kInvalidRequest, "the request has no `method` field"});
  return r;
}

RpcError line_too_long_error() {
  return parse_error(fmt::format("the line is longer than {} MiB", kMaxLineBytes >> 20));
}

std::string echo_value(std::string_view text) {
  // Characters are counted by their lead bytes; the text is UTF-8 by the time it is echoed,
  // and a stray continuation byte only makes the cut a little later.
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars++ == kEchoChars) return std::string(text.substr(0, i)) + "…";
  }
  return std::string(text);
}

void rpc_envelope(json::JsonWriter& w, const RpcId& id) {
  // Written straight into the buffer: the envelope is never a member of an
  // open container, so the writer's comma state must not apply.
  w.buf += R"({"jsonrpc":"2.0","id":)";
  switch (id.kind) {
    case RpcId::Kind::Int:
      w.buf += fmt::format("{}", id.n);
      break;
    case RpcId::Kind::Str:
      // A string id that came off a line is sound and holds no escapes, so this
      // writes it as it came; an id made any other way still leaves valid JSON.
      w.buf += '"';
      escape_text(w.buf, id.s);
      w.buf += '"';
      break;
    default:
      w.buf += "null";
  }
}

void rpc_error_object(json::JsonWriter& w, const RpcId& id, const RpcError& e) {
  rpc_envelope(w, id);
  w.buf += fmt::format(R"(,"error":{{"code":{},"message":")", e.code);
  escape_text(w.buf, e.message);
  w.buf += "\"}}";
}

std::expected<void, StreamError> RpcStreams::write_line_locked(std::string_view text) {
  std::lock_guard lock(out_mu);
  return write_line(text);
}

std::expected<std::optional<RpcLine>, StreamError> RpcStreams::read_line_locked() {
  std::lock_guard lock(in_mu);
  return read_line();
}

std::expected<void, StreamError> run_rpc_server(RpcRun& run,
                                                const std::shared_ptr<RpcStreams>& streams) {
  VX_ASSERT(run.session != nullptr);
  core::AgentSession& session = *run.session;
  RpcQuestionAsker* questions = install_askers(run, streams);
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
