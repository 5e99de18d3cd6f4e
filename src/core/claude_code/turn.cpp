// A Claude Code turn: choosing or starting the child, bringing it to the request's state,
// reading its reply and serving its control requests and tool calls.
#include "core/claude_code/turn.h"

#include <fmt/format.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "ai/traits.h"
#include "core/agy/request.h"
#include "core/claude_code/models.h"
#include "platform/check.h"
#include "platform/files.h"
#include "platform/text/utf8.h"
#include "platform/thread.h"

namespace vx::core::claude_code {

using json::JsonCursor;
using json::JsonStr;
using json::JsonWriter;

namespace {

// The note of the program version last seen is one short line.
constexpr std::size_t kSeenFileBytes = std::size_t{64} << 10;

bool is_json_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
char first_byte(std::string_view s) {
  for (char c : s)
    if (!is_json_blank(c)) return c;
  return 0;
}

ClaudeTurnError program_error(std::string text) {
  return claude_error(ClaudeFailure::Program, std::move(text));
}

// Opens `{"type":"control_request","request_id":ID,"request":{"subtype":SUB`.
void begin_control_request(JsonWriter& w, std::string_view id, std::string_view subtype) {
  jsonw_reset(w);
  jsonw_begin_object(w);
  jsonw_key(w, "type");
  jsonw_string(w, "control_request");
  jsonw_key(w, "request_id");
  jsonw_string(w, id);
  jsonw_key(w, "request");
  jsonw_begin_object(w);
  jsonw_key(w, "subtype");
  jsonw_string(w, subtype);
}

void write_response_head(JsonWriter& w, std::string_view id) {
  jsonw_reset(w);
  jsonw_begin_object(w);
  jsonw_key(w, "type");
  jsonw_string(w, "control_response");
  jsonw_key(w, "response");
  jsonw_begin_object(w);
  jsonw_key(w, "subtype");
  jsonw_string(w, "success");
  jsonw_key(w, "request_id");
  jsonw_string(w, id);
  jsonw_key(w, "response");
  jsonw_begin_object(w);
}

void close_objects(JsonWriter& w, int n) {
  for (int i = 0; i < n; ++i) jsonw_end_object(w);
}

// --- the tool server "c" ---

ClaudeResult<void> serve_mcp_message(ClaudeChild& child, std::string_view request_id,
                                     std::string_view message) {
  JsonStr method = VX_TRY(claude_member_string(message, "method"));
  auto id = VX_TRY(claude_member_raw(message, "id"));
  if (method.text == "tools/call") {
    auto params = VX_TRY(claude_member_raw(message, "params"));
    auto meta = VX_TRY(claude_member_raw(params.value_or("{}"), "_meta"));
    JsonStr use_id = VX_TRY(claude_member_string(meta.value_or("{}"), "claudecode/toolUseId"));
    child.pending_calls.push_back(PendingCall{std::string(use_id.text), std::string(request_id),
                                              std::string(id.value_or("0"))});
    return {};
  }
  JsonWriter& w = child.writer;
  write_response_head(w, request_id);
  jsonw_key(w, "mcp_response");
  jsonw_begin_object(w);
  jsonw_key(w, "jsonrpc");
  jsonw_string(w, "2.0");
  jsonw_key(w, "id");
  jsonw_raw(w, id.value_or("0"));
  jsonw_key(w, "result");
  jsonw_begin_object(w);
  if (method.text == "initialize") {
    auto params = VX_TRY(claude_member_raw(message, "params"));
    std::optional<std::string_view> version;
    if (params) version = VX_TRY(claude_member_raw(*params, "protocolVersion"));
    jsonw_key(w, "protocolVersion");
    jsonw_raw(w, version.value_or(R"("2025-06-18")"));
    jsonw_key(w, "capabilities");
    jsonw_raw(w, R"({"tools":{}})");
    jsonw_key(w, "serverInfo");
    jsonw_raw(w, R"({"name":"vexmoor","version":"1"})");
  } else if (method.text == "tools/list") {
    jsonw_key(w, "tools");
    VX_TRY_VOID(write_mcp_tool_list(w, child.tools_text));
  }
  close_objects(w, 5);
  return write_claude_line(child);
}

ClaudeResult<void> answer_control_request(ClaudeChild& child, JsonStr id_token,
                                          std::string_view request) {
  std::string id = decode_token(id_token);
  JsonStr subtype = VX_TRY(claude_member_string(request, "subtype"));
  if (subtype.text == "can_use_tool") {
    // Only the tools we offered may run, and only through us: our permission engine judges
    // each call when the turn runs it. Anything else the child would run on its own.
    JsonStr tool = VX_TRY(claude_member_string(request, "tool_name"));
    std::string name = decode_token(tool);
    constexpr std::string_view kPrefix = "mcp__c__";
    if (!name.starts_with(kPrefix) ||
        !tool_list_has(child.tools_text, std::string_view(name).substr(kPrefix.size())))
      return std::unexpected(program_error(fmt::format(
          "claude asked to run `{}`, a tool vexmoor did not offer it: the turn was stopped",
          platform::utf8_lossy(name))));
    auto input = VX_TRY(claude_member_raw(request, "input"));
    write_response_head(child.writer, id);
    jsonw_key(child.writer, "behavior");
    jsonw_string(child.writer, "allow");
    jsonw_key(child.writer, "updatedInput");
    jsonw_raw(child.writer, input.value_or("{}"));
    close_objects(child.writer, 3);
    return write_claude_line(child);
  }
  if (subtype.text == "mcp_message") {
    auto message = VX_TRY(claude_member_raw(request, "message"));
    return serve_mcp_message(child, id, message.value_or("{}"));
  }
  write_response_head(child.writer, id);
  close_objects(child.writer, 3);
  return write_claude_line(child);
}

// After a result line with `modelUsage`: what it says of the model's context window.
void note_model_usage(ClaudeChild& child, const ClaudeLine& line) {
  if (!line.model_usage) return;
  auto window = model_usage_window(*line.model_usage, child.model);
  if (!window) return;
  std::pair<std::string, uint64_t> pair{child.model, *window};
  for (const auto& k : child.known_windows)
    if (k == pair) return;
  std::erase_if(child.known_windows, [&](const auto& k) { return k.first == child.model; });
  child.known_windows.push_back(pair);
  child.learned_window = std::pair{platform::utf8_lossy(pair.first), pair.second};
}

ClaudeResult<ClaudeLine> next_line(ClaudeChild& child) {
  VX_TRY_VOID(read_claude_line(child));
  return decode_claude_line(child.line);
}

ClaudeResult<void> send_request_line(ClaudeChild& child, const std::string& id) {
  VX_TRY_VOID(write_claude_line(child));
  VX_TRY_VOID(await_control_response(child, id, false));
  return {};
}

ClaudeResult<void> send_set_model(ClaudeChild& child, std::string_view token) {
  if (token.empty() || token == child.model) return {};
  std::string model;
  CC_JSON_VOID(json::json_decode_string(token, model));
  std::string id = child.next_request_id();
  begin_control_request(child.writer, id, "set_model");
  jsonw_key(child.writer, "model");
  jsonw_string(child.writer, model);
  close_objects(child.writer, 2);
  VX_TRY_VOID(send_request_line(child, id));
  child.model = std::string(token);
  return {};
}

ClaudeResult<void> send_effort_level(ClaudeChild& child, std::string_view token) {
  std::string_view effort = token.empty() ? std::string_view("low") : token;
  if (effort == child.effort) return {};
  std::string id = child.next_request_id();
  begin_control_request(child.writer, id, "apply_flag_settings");
  jsonw_key(child.writer, "settings");
  jsonw_begin_object(child.writer);
  jsonw_key(child.writer, "effortLevel");
  // The token is passed on as written, escapes and all.
  jsonw_raw(child.writer, "\"" + platform::utf8_lossy(effort) + "\"");
  close_objects(child.writer, 3);
  VX_TRY_VOID(send_request_line(child, id));
  child.effort = std::string(effort);
  return {};
}

ClaudeResult<void> send_fast_mode(ClaudeChild& child, bool fast) {
  if (fast == child.fast_mode) return {};
  std::string id = child.next_request_id();
  begin_control_request(child.writer, id, "apply_flag_settings");
  jsonw_key(child.writer, "settings");
  jsonw_begin_object(child.writer);
  jsonw_key(child.writer, "fastMode");
  jsonw_bool(child.writer, fast);
  close_objects(child.writer, 3);
  VX_TRY_VOID(send_request_line(child, id));
  child.fast_mode = fast;
  return {};
}

struct ToolAnswer {
  std::string_view id;  // raw
  std::string_view content;
  bool is_error = false;
};
struct ExtraBlock {
  std::string_view type;
  std::string_view raw;
};

ClaudeResult<void> answer_tool_call(ClaudeChild& child, const ToolAnswer& answer,
                                    const std::vector<ExtraBlock>& extra) {
  auto find = [&]() -> std::optional<PendingCall> {
    for (size_t i = 0; i < child.pending_calls.size(); ++i) {
      if (child.pending_calls[i].tool_use_id != answer.id) continue;
      PendingCall call = std::move(child.pending_calls[i]);
      child.pending_calls[i] = std::move(child.pending_calls.back());
      child.pending_calls.pop_back();
      return call;
    }
    return std::nullopt;
  };
  std::optional<PendingCall> call = find();
  while (!call) {
    auto line = VX_TRY(next_line(child));
    if (line.kind == LineKind::StreamEvent || line.kind == LineKind::Result)
      return std::unexpected(program_error("claude went on without waiting for a tool's result"));
    if (line.kind == LineKind::ControlRequest)
      VX_TRY_VOID(answer_control_request(child, line.request_id, line.raw));
    call = find();
  }
  // Compose the items first, so that nothing is written when one does not read.
  JsonWriter items;
  jsonw_begin_array(items);
  VX_TRY_VOID([&]() -> ClaudeResult<void> {
    char first = first_byte(answer.content);
    if (first == '"') return write_mcp_content_item(items, "text", answer.content);
    JsonCursor c(answer.content);
    CC_JSON_VOID(json::json_begin_array(c));
    while (CC_JSON(json::json_next_element(c))) {
      std::string_view block = CC_JSON(json::json_raw_value(c));
      JsonStr type = VX_TRY(claude_member_string(block, "type"));
      VX_TRY_VOID(write_mcp_content_item(items, type.text, block));
    }
    return {};
  }());
  for (const auto& b : extra) VX_TRY_VOID(write_mcp_content_item(items, b.type, b.raw));
  jsonw_end_array(items);
  JsonWriter& w = child.writer;
  write_response_head(w, call->request_id);
  jsonw_key(w, "mcp_response");
  jsonw_begin_object(w);
  jsonw_key(w, "jsonrpc");
  jsonw_string(w, "2.0");
  jsonw_key(w, "id");
  jsonw_raw(w, call->rpc_id);
  jsonw_key(w, "result");
  jsonw_begin_object(w);
  jsonw_key(w, "content");
  jsonw_raw(w, items.buf);
  jsonw_key(w, "isError");
  jsonw_bool(w, answer.is_error);
  close_objects(w, 5);
  return write_claude_line(child);
}

ClaudeResult<void> send_new_message(ClaudeChild& child, std::string_view message) {
  auto content_raw = VX_TRY(claude_member_raw(message, "content"));
  std::string_view content = content_raw.value_or("[]");
  std::vector<ToolAnswer> answers;
  std::vector<ExtraBlock> others;
  if (first_byte(content) != '"') {
    JsonCursor c(content);
    CC_JSON_VOID(json::json_begin_array(c));
    while (CC_JSON(json::json_next_element(c))) {
      std::string_view block = CC_JSON(json::json_raw_value(c));
      JsonStr type = VX_TRY(claude_member_string(block, "type"));
      if (type.text == "tool_result") {
        JsonStr id = VX_TRY(claude_member_string(block, "tool_use_id"));
        auto body = VX_TRY(claude_member_raw(block, "content"));
        auto err = VX_TRY(claude_member_raw(block, "is_error"));
        answers.push_back(ToolAnswer{id.text, body.value_or(R"("")"), err && *err == "true"});
      } else {
        others.push_back(ExtraBlock{type.text, block});
      }
    }
  }
  if (!answers.empty()) {
    for (size_t i = 0; i < answers.size(); ++i)
      VX_TRY_VOID(answer_tool_call(child, answers[i],
                                   i + 1 == answers.size() ? others : std::vector<ExtraBlock>{}));
    return {};
  }
  JsonWriter& w = child.writer;
  jsonw_reset(w);
  w.buf += R"({"type":"user","message":{"role":"user","content":[)";
  w.needs_comma = false;
  VX_TRY_VOID(content_for_child(content, w));
  w.buf += R"(]},"parent_tool_use_id":null,"session_id":""})";
  return write_claude_line(child);
}

// The text of a tool result's content, for the hand-over record.
std::string tool_result_text(std::string_view content) {
  std::string out;
  if (content.empty()) return out;
  if (first_byte(content) == '"') {
    JsonCursor c(content);
    if (auto s = json::json_read_string(c)) out = decode_token(*s);
    return out;
  }
  JsonCursor c(content);
  if (!json::json_begin_array(c)) return out;
  while (true) {
    auto more = json::json_next_element(c);
    if (!more || !*more) break;
    auto block = json::json_raw_value(c);
    if (!block) break;
    auto type = claude_member_string(*block, "type");
    if (!type || type->text != "text") continue;
    auto text = claude_member_string(*block, "text");
    if (text) out += decode_token(*text);
  }
  return out;
}

void append_cut(std::string& out, std::string_view text) {
  size_t chars = 0, at = 0;
  while (at < text.size() && chars < 2000) {
    unsigned char c = static_cast<unsigned char>(text[at]);
    at += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    ++chars;
  }
  if (at >= text.size()) {
    out += text;
    return;
  }
  out += text.substr(0, at);
  out += " \xE2\x80\xA6";
}

ClaudeResult<void> render_block(std::string& out, std::string_view type, std::string_view block) {
  if (type == "text") {
    JsonStr text = first_byte(block) == '"' ? CC_JSON([&] {
      JsonCursor c(block);
      return json::json_read_string(c);
    }())
                                            : VX_TRY(claude_member_string(block, "text"));
    out += decode_token(text);
    out += '\n';
  } else if (type == "image" || type == "document") {
    out += "(an attachment)\n";
  } else if (type == "tool_use") {
    JsonStr name = VX_TRY(claude_member_string(block, "name"));
    auto input = VX_TRY(claude_member_raw(block, "input"));
    out += "(called ";
    out += decode_token(name);
    out += ' ';
    out += platform::utf8_lossy(input.value_or("{}"));
    out += ")\n";
  } else if (type == "tool_result") {
    auto content = VX_TRY(claude_member_raw(block, "content"));
    out += "(result) ";
    append_cut(out, tool_result_text(content.value_or("")));
    out += '\n';
  }
  return {};
}

ClaudeResult<void> render_message(std::string& out, std::string_view message) {
  JsonStr role = VX_TRY(claude_member_string(message, "role"));
  out += "\n[";
  out += decode_token(role);
  out += "]\n";
  auto content = VX_TRY(claude_member_raw(message, "content"));
  if (!content) return {};
  if (first_byte(*content) == '"') return render_block(out, "text", *content);
  JsonCursor c(*content);
  CC_JSON_VOID(json::json_begin_array(c));
  while (CC_JSON(json::json_next_element(c))) {
    std::string_view block = CC_JSON(json::json_raw_value(c));
    JsonStr type = VX_TRY(claude_member_string(block, "type"));
    VX_TRY_VOID(render_block(out, type.text, block));
  }
  return {};
}

ClaudeResult<void> send_handover(ClaudeChild& child,
                                 const std::vector<std::string_view>& messages) {
  auto last_content = VX_TRY(claude_member_raw(messages.back(), "content"));
  std::string_view content = last_content.value_or("[]");
  bool with_last = VX_TRY(content_has_tool_result(content));
  std::string record = VX_TRY(handover_record(messages, with_last));
  JsonWriter& w = child.writer;
  jsonw_reset(w);
  w.buf += R"({"type":"user","message":{"role":"user","content":[{"type":"text","text":)";
  jsonw_string(w, record);
  w.buf += '}';
  if (!with_last) {
    w.needs_comma = true;
    VX_TRY_VOID(content_for_child(content, w));
  }
  w.buf += R"(]},"parent_tool_use_id":null,"session_id":""})";
  return write_claude_line(child);
}

// The models the child's answer offers become the account's live list, and its catalogue
// and cache take them on a thread of their own.
void note_live_models(ClaudeChild& child, std::string_view answer, const ClaudeSettings& settings) {
  static std::atomic<uint64_t> next_id{1};
  if (child.live_models_id)
    drop_live_claude_models(*std::exchange(child.live_models_id, std::nullopt));
  auto raw = claude_member_raw(answer, "models");
  if (!raw || !*raw) return;
  auto models = parse_claude_model_list(**raw);
  if (!models) return;
  auto shared = std::make_shared<const std::vector<ClaudeModel>>(std::move(*models));
  const uint64_t id = next_id.fetch_add(1);
  add_live_claude_models(child.account_label, shared, id);
  child.live_models_id = id;
  if (!settings.catalog_dir) return;
  catalog_set_claude_models(*settings.catalog_dir, child.account_label, shared);
  auto writer = platform::Thread::start(
      "vx-claude-model", 0, [dir = *settings.catalog_dir, account = child.account_label, shared] {
        if (catalog_claude_models(dir, account).models == shared)
          (void)write_claude_models_cache(dir, account, *shared);
      });
  if (writer) writer->detach();
}

ClaudeResult<void> start_conversation(ClaudeChild& child, const ClaudeRequest& request,
                                      const ClaudeSettings& settings) {
  child.conversation_begun = true;
  child.interrupted = false;
  child.system_text = std::string(request.system_text);
  child.tools_text = std::string(request.tools_text);
  std::optional<std::string> prompt;
  if (!request.system_text.empty()) {
    prompt.emplace();
    CC_JSON_VOID(json::json_decode_string(request.system_text, *prompt));
  }
  VX_TRY_VOID(send_initialize(child, prompt));
  std::string answer = VX_TRY(await_control_response(child, "init", true));
  if (auto bad = check_init_account(read_init_account(answer), settings.expected_email))
    return std::unexpected(std::move(*bad));
  note_live_models(child, answer, settings);
  VX_TRY_VOID(send_set_model(child, request.model));
  VX_TRY_VOID(send_effort_level(child, request.effort));
  VX_TRY_VOID(send_fast_mode(child, request.fast));
  if (request.messages.empty())
    return std::unexpected(program_error("claude: a request without messages"));
  if (request.messages.size() == 1) return send_new_message(child, request.messages.front());
  return send_handover(child, request.messages);
}

// --- reading the reply ---

ClaudeResult<void> interrupt_claude(ClaudeChild& child, std::string_view answers) {
  std::string id = child.next_request_id();
  begin_control_request(child.writer, id, "interrupt");
  close_objects(child.writer, 2);
  VX_TRY_VOID(write_claude_line(child));
  std::vector<ToolAnswer> given;
  if (first_byte(answers) != '"') {
    JsonCursor c(answers);
    CC_JSON_VOID(json::json_begin_array(c));
    while (CC_JSON(json::json_next_element(c))) {
      std::string_view block = CC_JSON(json::json_raw_value(c));
      JsonStr type = VX_TRY(claude_member_string(block, "type"));
      if (type.text != "tool_result") continue;
      JsonStr use = VX_TRY(claude_member_string(block, "tool_use_id"));
      auto body = VX_TRY(claude_member_raw(block, "content"));
      given.push_back(ToolAnswer{use.text, body.value_or(R"("")"), true});
    }
  }
  std::vector<PendingCall> calls = child.pending_calls;
  for (const PendingCall& call : calls) {
    ToolAnswer a{call.tool_use_id, R"("the turn was stopped")", true};
    for (const auto& g : given)
      if (g.id == call.tool_use_id) {
        a.content = g.content;
        break;
      }
    VX_TRY_VOID(answer_tool_call(child, a, {}));
  }
  auto outcome = [&]() -> ClaudeResult<void> {
    while (true) {
      auto line = next_line(child);
      if (!line) {
        if (line.error().kind == ClaudeFailure::Program &&
            line.error().text.starts_with("claude: a line"))
          continue;
        return std::unexpected(line.error());
      }
      if (line->kind == LineKind::Result) return {};
      if (line->kind == LineKind::RateLimit) child.rate_limit = read_rate_limit_info(line->raw);
      if (line->kind == LineKind::ControlRequest)
        VX_TRY_VOID(answer_control_request(child, line->request_id, line->raw));
    }
  }();
  child.result_outstanding = false;
  return outcome;
}

ClaudeTurnError classify_result(ClaudeChild& child, const ClaudeLine& line) {
  std::string message;
  std::string_view raw = *line.error_text;
  if (first_byte(raw) == '"') {
    JsonCursor c(raw);
    if (auto s = json::json_read_string(c)) message = decode_token(*s);
  } else {
    message = platform::utf8_lossy(raw);
  }
  if (message.empty()) message = "claude failed";
  std::string lower = ascii_lower(message);
  ClaudeChild::ErrorInfo info = std::exchange(child.error_info, {});
  std::optional<uint16_t> status = line.status ? line.status : info.status;
  auto text_kind = classify_claude_text(lower);
  using namespace ClaudeFailure;
  std::optional<ai::ProviderFailureKind> kind;
  static constexpr std::pair<std::string_view, ai::ProviderFailureKind> kApi[] = {
      {"api_key_auth_disabled", Credential},     {"org_disabled_credential", Credential},
      {"gateway_session_expired", SignIn},       {"gateway_signin_required", SignIn},
      {"invalid_credential_header", Credential}, {"claude_code_version_too_old", Program}};
  static constexpr std::pair<std::string_view, ai::ProviderFailureKind> kError[] = {
      {"overloaded", Busy},
      {"rate_limit", UsageLimit},
      {"server_error", Busy},
      {"billing_error", UsageLimit},
      {"account_on_hold", Refused},
      {"verification_required", Refused},
      {"oauth_org_not_allowed", Refused},
      {"authentication_failed", SignIn},
      {"cloud_credential_error", Credential}};
  for (const auto& [w, k] : kApi)
    if (info.api_error == w) kind = k;
  if (!kind)
    for (const auto& [w, k] : kError)
      if (info.error == w) kind = k;
  if (!kind && status) {
    uint16_t s = *status;
    if (s == 401)
      kind = text_kind == Credential ? Credential : SignIn;
    else if (s == 403) {
      bool refused = lower.find("forbidden") != std::string::npos ||
                     lower.find("organization") != std::string::npos ||
                     lower.find("on hold") != std::string::npos ||
                     lower.find("not allowed") != std::string::npos;
      kind = refused ? Refused : SignIn;
    } else if (s == 408 || (s >= 500 && s <= 599))
      kind = Busy;
    else if (s == 429)
      kind = text_kind == UsageLimit ? UsageLimit : Busy;
  }
  if (!kind) kind = text_kind.value_or(Other);
  if (*kind == SignIn && text_kind == Credential) kind = Credential;
  return claude_error(*kind, "claude: " + message);
}

// The event's type: the fast form `{"type":"X"` or a member scan.
std::string_view event_type(std::string_view event) {
  constexpr std::string_view kHead = R"({"type":")";
  if (event.starts_with(kHead)) {
    size_t end = event.find('"', kHead.size());
    if (end != std::string_view::npos) return event.substr(kHead.size(), end - kHead.size());
  }
  auto t = claude_member_string(event, "type");
  return t ? t->text : std::string_view();
}

ClaudeResult<void> read_reply(ClaudeChild& child, const std::optional<platform::CancelFlag>& cancel,
                              ai::PayloadSink on_event) {
  auto settle = [&]() -> ClaudeResult<void> {
    if (!child.pending_calls.empty()) return {};
    while (true) {
      auto line = next_line(child);
      if (!line) {
        if (line.error().text.starts_with("claude: a line")) continue;
        return std::unexpected(line.error());
      }
      switch (line->kind) {
        case LineKind::Result:
          note_model_usage(child, *line);
          if (child.own_tool_seen) child.messages_seen = 0;
          return {};
        case LineKind::ControlRequest:
          VX_TRY_VOID(answer_control_request(child, line->request_id, line->raw));
          if (!child.pending_calls.empty()) return {};
          break;
        case LineKind::RateLimit:
          child.rate_limit = read_rate_limit_info(line->raw);
          child.result_outstanding = true;
          return {};
        default:
          break;
      }
    }
  };
  while (true) {
    auto decoded = next_line(child);
    if (!decoded) {
      if (decoded.error().text.starts_with("claude: a line")) continue;
      return std::unexpected(decoded.error());
    }
    ClaudeLine& line = *decoded;
    switch (line.kind) {
      case LineKind::StreamEvent: {
        if (cancel && cancel->is_set()) {
          auto r = interrupt_claude(child, "[]");
          child.interrupted = true;
          return r;
        }
        std::string_view event = line.raw;
        std::string_view type = event_type(event);
        if (type == "message_start") {
          child.thinking_in_message = false;
          on_event(event);
        } else if (type == "content_block_start") {
          if (event.find(R"("content_block":{"type":"thinking")") != std::string_view::npos ||
              event.find(R"("content_block":{"type":"redacted_thinking")") !=
                  std::string_view::npos)
            child.thinking_in_message = true;
          size_t at = event.find("\"mcp__c__");
          if (at != std::string_view::npos) {
            child.own_tool_seen = true;
            child.scratch.assign(event.substr(0, at + 1));
            child.scratch.append(event.substr(at + 9));
            on_event(child.scratch);
          } else {
            on_event(event);
          }
        } else if (type == "message_delta") {
          size_t at = event.find(R"("usage":{)");
          if (child.thinking_in_message && at != std::string_view::npos) {
            child.scratch.assign(event.substr(0, at + 9));
            child.scratch.append(R"("output_unmetered":true,)");
            child.scratch.append(event.substr(at + 9));
            on_event(child.scratch);
          } else {
            on_event(event);
          }
        } else if (type == "message_stop") {
          on_event(event);
          return settle();
        } else {
          on_event(event);
        }
        break;
      }
      case LineKind::ControlRequest:
        VX_TRY_VOID(answer_control_request(child, line.request_id, line.raw));
        break;
      case LineKind::Result:
        note_model_usage(child, line);
        // Any result line ends what an earlier turn left open; a success result that
        // arrives while nothing is outstanding ends this turn rather than hang on it.
        if (child.result_outstanding) {
          child.result_outstanding = false;
          break;
        }
        if (line.error_text) return std::unexpected(classify_result(child, line));
        return {};
      case LineKind::RateLimit:
        child.rate_limit = read_rate_limit_info(line.raw);
        break;
      case LineKind::AssistantError: {
        child.error_info.error = decode_token(line.error);
        child.error_info.api_error = decode_token(line.api_error);
        child.error_info.status = line.status;
        break;
      }
      case LineKind::SystemInit: {
        std::string version = decode_token(line.version);
        note_seen_claude_version(version);
        if (std::optional<std::string> older = claude_too_old_text(version))
          return std::unexpected(program_error(std::move(*older)));
        break;
      }
      default:
        break;
    }
  }
}

// Whether the request continues the child's conversation.
bool continues(const ClaudeChild& child, const ClaudeRequest& r, bool& tool_answer) {
  tool_answer = false;
  const size_t n = r.messages.size();
  const size_t s = child.messages_seen;
  if (s == 0) return false;
  if (r.system_text != child.system_text || r.tools_text != child.tools_text) return false;
  if (n == s + 1) return true;
  if (n == s && child.interrupted) return true;
  if (!child.pending_calls.empty() && n == s + 2) {
    auto content = claude_member_raw(r.messages[s], "content");
    if (content && *content) {
      auto has = content_has_tool_result(**content);
      if (has && *has) {
        tool_answer = true;
        return true;
      }
    }
  }
  return false;
}

ClaudeResult<void> continue_child(ClaudeChild& child, const ClaudeRequest& r, bool tool_answer) {
  child.interrupted = false;
  if (tool_answer) {
    auto content = VX_TRY(claude_member_raw(r.messages[child.messages_seen], "content"));
    VX_TRY_VOID(interrupt_claude(child, content.value_or("[]")));
  }
  VX_TRY_VOID(send_set_model(child, r.model));
  VX_TRY_VOID(send_effort_level(child, r.effort));
  VX_TRY_VOID(send_fast_mode(child, r.fast));
  return send_new_message(child, r.messages.back());
}

struct Parked {
  std::mutex mu;
  std::unique_ptr<ClaudeChild> child;
};
Parked& parked() {
  static Parked p;
  return p;
}

}  // namespace

ClaudeResult<void> send_initialize(ClaudeChild& child, const std::optional<std::string>& prompt) {
  begin_control_request(child.writer, "init", "initialize");
  jsonw_key(child.writer, "sdkMcpServers");
  jsonw_raw(child.writer, R"(["c"])");
  if (prompt) {
    jsonw_key(child.writer, "systemPrompt");
    jsonw_begin_array(child.writer);
    jsonw_string(child.writer, *prompt);
    jsonw_end_array(child.writer);
  }
  close_objects(child.writer, 2);
  return write_claude_line(child);
}

InitAccount read_init_account(std::string_view answer) {
  InitAccount a;
  auto account = claude_member_raw(answer, "account");
  if (!account || !*account) return a;
  auto field = [&](std::string_view name) {
    auto s = claude_member_string(**account, name);
    return s ? decode_token(*s) : std::string();
  };
  a.email = field("email");
  a.organization = field("organization");
  a.subscription = field("subscriptionType");
  a.token_source = field("tokenSource");
  a.api_key_source = field("apiKeySource");
  return a;
}

std::optional<ClaudeTurnError> check_init_account(const InitAccount& a,
                                                  const std::optional<std::string>& expected) {
  if (a.api_key_source == "ANTHROPIC_API_KEY" || a.api_key_source == "ANTHROPIC_AUTH_TOKEN")
    return claude_error(ClaudeFailure::Credential,
                        fmt::format("claude would bill {}, not the subscription: unset it for "
                                    "claude-code",
                                    a.api_key_source));
  if (a.token_source == "none" && a.api_key_source.empty() && a.subscription.empty())
    return not_logged_in_failure();
  if (expected && !a.email.empty() && ascii_lower(a.email) != ascii_lower(*expected))
    return claude_error(ClaudeFailure::Refused,
                        fmt::format("claude is signed in as {} there, not {}: the slot holds "
                                    "another account",
                                    a.email, *expected));
  return std::nullopt;
}

ClaudeResult<std::string> await_control_response(ClaudeChild& child, std::string_view id,
                                                 bool want_body) {
  while (true) {
    VX_TRY_VOID(read_claude_line(child));
    auto line = decode_claude_line(child.line);
    if (!line) continue;
    switch (line->kind) {
      case LineKind::ControlRequest:
        VX_TRY_VOID(answer_control_request(child, line->request_id, line->raw));
        break;
      case LineKind::ControlResponse: {
        if (line->request_id.text != id) break;
        if (line->error_text) {
          std::string text = "claude: " + decode_token(JsonStr{*line->error_text, true, false});
          auto kind = classify_claude_text(ascii_lower(text)).value_or(ClaudeFailure::Program);
          return std::unexpected(claude_error(kind, std::move(text)));
        }
        return want_body && line->has_raw ? std::string(line->raw) : std::string();
      }
      case LineKind::Result:
        note_model_usage(child, *line);
        child.result_outstanding = false;
        break;
      case LineKind::RateLimit:
        child.rate_limit = read_rate_limit_info(line->raw);
        break;
      default:
        break;
    }
  }
}

ClaudeResult<ClaudeRequest> parse_claude_request(std::string_view text) {
  ClaudeRequest r;
  // A model the request builder knows no effort words for (an alias such as `opus`) carries
  // its level as a thinking budget only; Claude Code takes the level's word.
  std::optional<ai::EffortLevel> budgeted;
  JsonCursor c(text);
  CC_JSON_VOID(json::json_begin_object(c));
  while (true) {
    auto key = CC_JSON(json::json_next_key(c));
    if (!key) break;
    std::string_view k = key->text;
    if (k == "model") {
      r.model = CC_JSON(json::json_read_string(c)).text;
    } else if (k == "speed") {
      JsonStr s = CC_JSON(json::json_read_string(c));
      r.fast = json::json_string_equals(s, "fast");
    } else if (k == "tools") {
      r.tools_text = CC_JSON(json::json_raw_value(c));
    } else if (k == "system") {
      std::string_view raw = CC_JSON(json::json_raw_value(c));
      char first = first_byte(raw);
      if (first == '"') {
        JsonCursor s(raw);
        r.system_text = CC_JSON(json::json_read_string(s)).text;
      } else if (first == '[') {
        JsonCursor a(raw);
        CC_JSON_VOID(json::json_begin_array(a));
        r.system_text = {};
        if (CC_JSON(json::json_next_element(a))) {
          std::string_view block = CC_JSON(json::json_raw_value(a));
          r.system_text = VX_TRY(claude_member_string(block, "text")).text;
        }
      } else {
        return std::unexpected(
            not_json(json::JsonError{c.pos, json::JsonErrorKind::UnexpectedByte}));
      }
    } else if (k == "messages") {
      CC_JSON_VOID(json::json_begin_array(c));
      while (CC_JSON(json::json_next_element(c)))
        r.messages.push_back(CC_JSON(json::json_raw_value(c)));
    } else if (k == "output_config") {
      std::string_view raw = CC_JSON(json::json_raw_value(c));
      r.effort = VX_TRY(claude_member_string(raw, "effort")).text;
    } else if (k == "thinking") {
      auto budget = agy::thinking_budget("claude", CC_JSON(json::json_raw_value(c)));
      if (!budget) return std::unexpected(program_error(std::move(budget.error())));
      budgeted = ai::effort_of_budget(*budget);
    } else {
      CC_JSON_VOID(json::json_skip_value(c));
    }
  }
  if (r.effort.empty() && budgeted) r.effort = ai::effort_word(*budgeted);
  return r;
}

ClaudeResult<std::string> handover_record(const std::vector<std::string_view>& messages,
                                          bool with_last) {
  std::string record =
      "<conversation-so-far>\nThe conversation began elsewhere; this is its record. Go on from "
      "it.\n";
  size_t count = with_last ? messages.size() : messages.size() - 1;
  for (size_t i = 0; i < count; ++i) VX_TRY_VOID(render_message(record, messages[i]));
  record += "</conversation-so-far>";
  return record;
}

ClaudeBridge::ClaudeBridge(ClaudeSettings settings, bool share_child)
    : settings_(std::move(settings)), share_child_(share_child) {}

ClaudeBridge::~ClaudeBridge() {
  if (share_child_ && child_) park_child(std::move(child_));
}

void ClaudeBridge::reset() {
  child_.reset();
}

void ClaudeBridge::start_ahead() {
  if (!child_ && share_child_) child_ = take_parked_child(settings_.launch);
  if (child_) return;
  if (remembered_sign_in_failure(settings_.launch) || label_signed_out(settings_.account_label))
    return;
  auto started = start_claude_child(settings_);
  if (started) child_ = std::move(*started);
}

std::optional<std::string> ClaudeBridge::take_upkeep_notice() {
  std::unique_lock lock(notice_->mu);
  // A file read and written: a disk that hangs costs the turn a second, not the note's wait.
  notice_->done.wait_for(lock, std::chrono::seconds(1), [&] { return !notice_->running; });
  return std::exchange(notice_->text, std::nullopt);
}

std::expected<void, ai::ProviderFailure> ClaudeBridge::turn(std::string_view body,
                                                            ai::PayloadSink sink,
                                                            ai::ChildWatchdog& wd) {
  // The watchdog is the caller's and outlives the call; the child holds it only meanwhile.
  std::shared_ptr<ai::ChildWatchdog> shared(std::shared_ptr<ai::ChildWatchdog>(), &wd);
  auto outcome = run(body, sink, shared);
  if (child_) child_->watchdog.reset();
  if (child_ && child_->learned_window) {
    auto window = std::exchange(child_->learned_window, std::nullopt);
    if (record_window_) record_window_(std::move(window->first), window->second);
  }
  if (outcome) {
    if (!share_child_ && !spare_ && !remembered_sign_in_failure(settings_.launch)) {
      if (good_turns_ < UINT32_MAX) ++good_turns_;
      if (good_turns_ >= 2) {
        auto spare = start_claude_child(settings_);
        if (spare) spare_ = std::move(*spare);
      }
    }
  } else {
    child_.reset();
  }
  start_upkeep();
  if (!outcome) return std::unexpected(word_claude_failure(settings_, std::move(outcome.error())));
  return {};
}

ClaudeResult<void> ClaudeBridge::run(std::string_view body, ai::PayloadSink sink,
                                     std::shared_ptr<ai::ChildWatchdog> wd) {
  if (!share_child_)
    if (auto failure = remembered_sign_in_failure(settings_.launch))
      return std::unexpected(std::move(*failure));
  if (label_signed_out(settings_.account_label)) return std::unexpected(not_logged_in_failure());
  ClaudeRequest request = VX_TRY(parse_claude_request(body));
  if (!child_ && share_child_) child_ = take_parked_child(settings_.launch);
  // A parked child may hold the conversation of a session switched away from: never
  // continued here, it is ended and a fresh child gets this session's record.
  if (child_ && child_->conversation_begun && child_->session != session_) child_.reset();
  bool ready = false;
  bool continued = false;
  if (child_) {
    attach_watchdog(*child_, wd);
    if (!child_->conversation_begun) {
      ready = start_conversation(*child_, request, settings_).has_value();
    } else {
      bool tool_answer = false;
      if (continues(*child_, request, tool_answer))
        ready = continued = continue_child(*child_, request, tool_answer).has_value();
    }
    if (!ready) child_.reset();
  }
  // The watchdog ended the child it was given: the turn's bound is spent, and
  // a fresh child would be watched by nobody.
  if (!ready && wd && ai::watchdog_fired(*wd))
    return std::unexpected(claude_error(ClaudeFailure::Program, "claude said nothing in time"));
  if (!ready) VX_TRY_VOID(take_fresh_child(request, wd));
  const uint64_t lines_before = child_->lines_read;
  auto replied = reply_of(request, sink);
  // A child that ended after its last answer may still take the next message into its pipe
  // and only then close its output: it never read it. As when the message could not be
  // written, a fresh child takes the conversation over; one that said anything stands.
  if (!replied && continued && child_->lines_read == lines_before &&
      !(cancel_ && cancel_->is_set()) && !(wd && ai::watchdog_fired(*wd))) {
    child_.reset();
    VX_TRY_VOID(take_fresh_child(request, wd));
    return reply_of(request, sink);
  }
  return replied;
}

ClaudeResult<void> ClaudeBridge::take_fresh_child(const ClaudeRequest& request,
                                                  const std::shared_ptr<ai::ChildWatchdog>& wd) {
  if (spare_ && launch_config_equal(spare_->launch, settings_.launch)) {
    child_ = std::move(spare_);
  } else {
    spare_.reset();
    child_ = VX_TRY(start_claude_child(settings_));
  }
  attach_watchdog(*child_, wd);
  return start_conversation(*child_, request, settings_);
}

ClaudeResult<void> ClaudeBridge::reply_of(const ClaudeRequest& request, ai::PayloadSink sink) {
  child_->session = session_;
  child_->messages_seen = static_cast<uint32_t>(request.messages.size() + 1);
  child_->own_tool_seen = false;
  return read_reply(*child_, cancel_, sink);
}

void ClaudeBridge::start_upkeep() {
  if (settings_.upkeep_mode != 1 || upkeep_started_) return;
  auto version = copy_seen_claude_version();
  if (!version || !settings_.work_dir) return;
  upkeep_started_ = true;
  {
    std::lock_guard lock(notice_->mu);
    notice_->running = true;
  }
  auto started = platform::Thread::start(
      "vx-claude-keep", 0, [dir = *settings_.work_dir, v = *version, notice = notice_] {
        auto text = claude_upkeep(dir, v);
        std::lock_guard lock(notice->mu);
        if (text) notice->text = std::move(*text);
        notice->running = false;
        notice->done.notify_all();
      });
  if (started) {
    started->detach();
  } else {
    std::lock_guard lock(notice_->mu);
    notice_->running = false;
  }
}

namespace {
ClaudeBridge* bridge_of(ai::ModelBackend& backend) {
  auto* record = dynamic_cast<ai::BackendRecord*>(&backend);
  if (!record) return nullptr;
  auto* claude = std::get_if<ai::ClaudeCodeBackend>(&record->variant());
  return claude ? dynamic_cast<ClaudeBridge*>(claude->bridge.get()) : nullptr;
}
}  // namespace

void set_bridge_cancel_flag(ai::ModelBackend& backend, platform::CancelFlag flag) {
  if (auto* bridge = bridge_of(backend)) bridge->set_cancel_flag(std::move(flag));
}

void set_bridge_session(ai::ModelBackend& backend, std::string_view session_id) {
  if (auto* bridge = bridge_of(backend)) bridge->set_session(session_id);
}

bool refresh_claude_sign_in(ai::ModelBackend& backend) {
  auto* bridge = bridge_of(backend);
  return bridge && forget_stale_sign_in_failure(bridge->settings().launch);
}

std::optional<std::string> take_upkeep_notice(ai::ModelBackend& backend) {
  auto* bridge = bridge_of(backend);
  return bridge ? bridge->take_upkeep_notice() : std::nullopt;
}

std::optional<std::string> claude_upkeep(const std::filesystem::path& work_dir,
                                         const std::string& version) {
  std::optional<std::string> old;
  {
    if (auto read = platform::read_file_text(work_dir / "seen", kSeenFileBytes)) {
      const std::string& text = *read;
      size_t a = 0, b = text.size();
      while (a < b && is_json_blank(text[a])) ++a;
      while (b > a && is_json_blank(text[b - 1])) --b;
      old = text.substr(a, b - a);
      if (*old == version) return std::nullopt;
    }
  }
  std::error_code ec;
  std::filesystem::create_directories(work_dir, ec);
  {
    std::ofstream out(work_dir / "seen", std::ios::trunc);
    out << version << '\n';
  }
  if (!old || old->empty()) return std::nullopt;
  std::string notice = fmt::format("claude {} (was {})", version, *old);
  if (version != kClaudeVersionChecked)
    notice += fmt::format(", checked against {}", kClaudeVersionChecked);
  return notice;
}

std::unique_ptr<ClaudeChild> take_parked_child(const ClaudeLaunch& launch) {
  std::unique_ptr<ClaudeChild> child;
  {
    std::lock_guard lock(parked().mu);
    child = std::move(parked().child);
  }
  if (child && !launch_config_equal(child->launch, launch)) child.reset();
  return child;
}

void park_child(std::unique_ptr<ClaudeChild> child) {
  std::unique_ptr<ClaudeChild> old;
  {
    std::lock_guard lock(parked().mu);
    old = std::exchange(parked().child, std::move(child));
  }
}

void end_parked_child() {
  std::unique_ptr<ClaudeChild> old;
  {
    std::lock_guard lock(parked().mu);
    old = std::move(parked().child);
  }
}

}  // namespace vx::core::claude_code
