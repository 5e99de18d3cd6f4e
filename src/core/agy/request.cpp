// What an outside agent program is given for one model request.
#include "core/agy/request.h"

#include <fmt/format.h>

#include "ai/traits.h"
#include "core/turn/reply_markers.h"
#include "json/jsonw.h"
#include "platform/check.h"
#include "platform/text/utf8.h"

namespace vx::core::agy {

namespace {

using json::JsonCursor;
using json::JsonStr;

std::string decoded(JsonStr s) {
  std::string out;
  if (!s.has_escapes) {
    out.assign(s.text);
  } else if (!json::json_decode_string(s.text, out)) {
    out.assign(s.text);  // a bad escape is kept as written
  }
  return platform::utf8_lossy(out);
}

char first_past_blanks(std::string_view text) {
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return c;
  return 0;
}

}  // namespace

std::string not_json_text(std::string_view program, const json::JsonError& e) {
  return fmt::format("{}: a line that does not read as JSON ({} at byte {})", program,
                     json::json_error_kind_name(e.kind), e.pos);
}


std::expected<JsonStr, std::string> json_member_string(std::string_view program,
                                                       std::string_view object,
                                                       std::string_view key) {
  if (first_past_blanks(object) != '{') return JsonStr{};
  JsonCursor c(object);
  OUTSIDE_JSON(program, json::json_begin_object(c));
  while (auto k = OUTSIDE_JSON(program, json::json_next_key(c))) {
    if (k->text == key) {
      if (first_past_blanks(object.substr(c.pos)) != '"') return JsonStr{};
      return OUTSIDE_JSON(program, json::json_read_string(c));
    }
    OUTSIDE_JSON(program, json::json_skip_value(c));
  }
  return JsonStr{};
}

std::expected<std::string, std::string> message_text(std::string_view program,
                                                     std::string_view message) {
  JsonCursor c(message);
  OUTSIDE_JSON(program, json::json_begin_object(c));
  std::optional<std::string_view> content;
  while (auto k = OUTSIDE_JSON(program, json::json_next_key(c))) {
    if (k->text == "content") {
      content = OUTSIDE_JSON(program, json::json_raw_value(c));
      break;
    }
    OUTSIDE_JSON(program, json::json_skip_value(c));
  }
  if (!content) return std::string();
  const char first = first_past_blanks(*content);
  if (first == '"') {
    JsonCursor s(*content);
    return decoded(OUTSIDE_JSON(program, json::json_read_string(s)));
  }
  if (first != '[')
    return std::unexpected(not_json_text(
        program, json::JsonError{static_cast<uint64_t>(content->data() - message.data()),
                                 json::JsonErrorKind::UnexpectedByte}));
  std::string out;
  JsonCursor a(*content);
  OUTSIDE_JSON(program, json::json_begin_array(a));
  while (OUTSIDE_JSON(program, json::json_next_element(a))) {
    std::string_view element = OUTSIDE_JSON(program, json::json_raw_value(a));
    auto type = json_member_string(program, element, "type");
    if (!type) return std::unexpected(std::move(type.error()));
    if (type->text != "text" || type->has_escapes) continue;
    auto text = json_member_string(program, element, "text");
    if (!text) return std::unexpected(std::move(text.error()));
    if (!out.empty()) out.push_back('\n');
    out += decoded(*text);
  }
  return out;
}

std::expected<uint64_t, std::string> thinking_budget(std::string_view program,
                                                     std::string_view thinking) {
  if (first_past_blanks(thinking) != '{') return uint64_t{0};
  JsonCursor c(thinking);
  OUTSIDE_JSON(program, json::json_begin_object(c));
  uint64_t budget = 0;
  while (auto k = OUTSIDE_JSON(program, json::json_next_key(c))) {
    const char first = first_past_blanks(thinking.substr(c.pos));
    if (k->text == "budget_tokens" && first >= '0' && first <= '9') {
      budget = static_cast<uint64_t>(OUTSIDE_JSON(program, json::json_read_i64(c)));
      continue;
    }
    OUTSIDE_JSON(program, json::json_skip_value(c));
  }
  return budget;
}

std::expected<OutsideRequest, std::string> read_outside_request(std::string_view program,
                                                               std::string_view body) {
  OutsideRequest r;
  JsonCursor c(body);
  OUTSIDE_JSON(program, json::json_begin_object(c));
  while (auto k = OUTSIDE_JSON(program, json::json_next_key(c))) {
    const std::string_view key = k->text;
    if (key == "model") {
      r.model = OUTSIDE_JSON(program, json::json_read_string(c));
    } else if (key == "system") {
      std::string_view raw = OUTSIDE_JSON(program, json::json_raw_value(c));
      r.follow_ups = raw.find("<vexmoor-follow-ups>") != std::string_view::npos;
    } else if (key == "thinking") {
      std::string_view raw = OUTSIDE_JSON(program, json::json_raw_value(c));
      auto b = thinking_budget(program, raw);
      if (!b) return std::unexpected(std::move(b.error()));
      r.budget = *b;
    } else if (key == "messages") {
      OUTSIDE_JSON(program, json::json_begin_array(c));
      while (OUTSIDE_JSON(program, json::json_next_element(c)))
        r.messages.push_back(OUTSIDE_JSON(program, json::json_raw_value(c)));
    } else if (key == "output_config") {
      std::string_view raw = OUTSIDE_JSON(program, json::json_raw_value(c));
      auto e = json_member_string(program, raw, "effort");
      if (!e) return std::unexpected(std::move(e.error()));
      r.effort = *e;
    } else {
      OUTSIDE_JSON(program, json::json_skip_value(c));
    }
  }
  return r;
}

std::expected<std::string, std::string> outside_prompt(std::string_view program,
                                                       const OutsideRequest& request,
                                                       bool last_only) {
  std::string prompt;
  const auto& m = request.messages;
  if (last_only || m.size() == 1) {
    if (!m.empty()) prompt = VX_TRY(message_text(program, m.back()));
  } else if (m.size() >= 2) {
    prompt = "The conversation so far:\n";
    for (size_t i = 0; i + 1 < m.size(); ++i) {
      auto role = json_member_string(program, m[i], "role");
      if (!role) return std::unexpected(std::move(role.error()));
      prompt += role->text == "assistant" && !role->has_escapes ? "\nAssistant: " : "\nUser: ";
      prompt += VX_TRY(message_text(program, m[i]));
      prompt += '\n';
    }
    prompt += "\nThe person's new message:\n";
    prompt += VX_TRY(message_text(program, m.back()));
  }
  if (request.follow_ups && prompt.find("workflow file only") == std::string::npos)
    prompt += kFollowUpsInstruction;
  return prompt;
}

std::expected<AgyRequest, std::string> translate_agy_request(std::string_view body,
                                                             const AgyState& state) {
  constexpr std::string_view program = "agy";
  OutsideRequest r = VX_TRY(read_outside_request(program, body));
  AgyRequest out;
  out.message_count = r.messages.size();
  out.continue_conversation =
      state.conversation_id && r.messages.size() == state.message_count + 1;
  out.prompt = VX_TRY(outside_prompt(program, r, out.continue_conversation));

  ai::EffortLevel level = state.default_effort;
  out.model = state.model;
  if (!r.model.text.empty()) {
    const std::string name = decoded(r.model);
    auto [base, split] = ai::split_effort_suffix(name);
    out.model = std::string(base);
    if (split != ai::EffortLevel::None) level = split;
  }
  constexpr std::string_view kWords[] = {"low", "medium", "high", "xhigh", "max"};
  for (std::string_view w : kWords)
    if (r.effort.text == w) out.effort = std::string(w);
  if (!out.effort)
    if (auto budgeted = ai::effort_of_budget(r.budget))
      out.effort = std::string(ai::effort_word(*budgeted));
  if (!out.effort && level != ai::EffortLevel::None)
    out.effort = std::string(ai::effort_word(level));

  out.args = {"-p=", "--input-format", "stream-json", "--output-format", "stream-json",
              "--model", out.model};
  if (out.effort) {
    out.args.push_back("--effort");
    out.args.push_back(*out.effort);
  }
  if (out.continue_conversation) {
    out.args.push_back("--conversation");
    out.args.push_back(*state.conversation_id);
  }
  json::JsonWriter w;
  json::jsonw_begin_object(w);
  json::jsonw_key(w, "event");
  json::jsonw_string(w, "user");
  json::jsonw_key(w, "message");
  json::jsonw_begin_object(w);
  json::jsonw_key(w, "content");
  json::jsonw_string(w, out.prompt);
  json::jsonw_end_object(w);
  json::jsonw_end_object(w);
  out.stdin_line = std::move(w.buf);
  out.stdin_line.push_back('\n');
  return out;
}

}  // namespace vx::core::agy
