// Gemini request body: contents of parts, function responses in a user content
// of their own, the output allowance and thinking in "generationConfig".
#include "ai/dialects/request_gemini.h"

#include "ai/traits.h"

namespace vx::ai {

using namespace json;
using L = EffortLevel;

namespace {

void text_part(JsonWriter& w, std::string_view text) {
  jsonw_begin_object(w);
  jsonw_key(w, "text");
  jsonw_string_lossy(w, text);
  jsonw_end_object(w);
}

// The name of the tool use with this id: the last message first, within a
// message the first match; empty when none has it.
std::string_view tool_name_for(std::string_view id, std::span<const Message> all) {
  for (size_t m = all.size(); m-- > 0;)
    for (const ContentItem& i : all[m].items)
      if (i.kind == ItemKind::ToolUse && i.id == id) return i.name;
  return {};
}

bool replayable(const ContentItem& i, std::string_view provider) {
  return is_own(i, provider) && can_replay_raw_block(i.server, "google");
}

bool counts(const ContentItem& i, std::string_view provider) {
  switch (i.kind) {
    case ItemKind::Text:
    case ItemKind::ToolUse:
    case ItemKind::Image:
    case ItemKind::Document:
      return true;
    case ItemKind::Thinking:
      return is_own(i, provider);
    case ItemKind::Server:
      return replayable(i, provider) || !i.text.empty();
    case ItemKind::ToolResult:
      return false;
  }
  return false;
}

void write_part(JsonWriter& w, const ContentItem& i, std::string_view provider) {
  switch (i.kind) {
    case ItemKind::Text:
      text_part(w, i.text);
      return;
    case ItemKind::Server:
      if (replayable(i, provider)) {
        jsonw_raw(w, i.server);
      } else if (!i.text.empty()) {
        text_part(w, i.text);
      }
      return;
    case ItemKind::Thinking:
      if (!is_own(i, provider)) return;
      jsonw_begin_object(w);
      jsonw_key(w, "text");
      jsonw_string_lossy(w, i.text);
      jsonw_key(w, "thought");
      jsonw_bool(w, true);
      if (!i.signature.empty()) {
        jsonw_key(w, "thoughtSignature");
        jsonw_string_lossy(w, i.signature);
      }
      jsonw_end_object(w);
      return;
    case ItemKind::ToolUse:
      jsonw_begin_object(w);
      jsonw_key(w, "functionCall");
      jsonw_begin_object(w);
      jsonw_key(w, "name");
      jsonw_string_lossy(w, i.name);
      jsonw_key(w, "args");
      write_tool_arguments_raw(w, i.arguments);
      jsonw_end_object(w);
      if (!i.signature.empty()) {
        jsonw_key(w, "thoughtSignature");
        jsonw_string_lossy(w, i.signature);
      }
      jsonw_end_object(w);
      return;
    case ItemKind::ToolResult:
      return;
    case ItemKind::Image:
    case ItemKind::Document:
      if (!is_carried(i, Dialect::Gemini)) {
        text_part(w, attachment_description(i));
        return;
      }
      text_part(w, attachment_label(i));
      jsonw_begin_object(w);
      jsonw_key(w, "inline_data");
      jsonw_begin_object(w);
      jsonw_key(w, "mime_type");
      jsonw_string_lossy(w, media_type_text(i.media()));
      jsonw_key(w, "data");
      jsonw_base64_string(w, *i.data);
      jsonw_end_object(w);
      jsonw_end_object(w);
      return;
  }
}

void begin_content(JsonWriter& w, std::string_view role) {
  jsonw_begin_object(w);
  jsonw_key(w, "role");
  jsonw_string_lossy(w, role);
  jsonw_key(w, "parts");
  jsonw_begin_array(w);
}

void end_content(JsonWriter& w) {
  jsonw_end_array(w);
  jsonw_end_object(w);
}

std::string_view thinking_level(L level) {
  switch (level) {
    case L::Low:
      return "low";
    case L::Medium:
      return "medium";
    default:
      return "high";
  }
}

}  // namespace

bool is_gemini_argon(std::string_view model) {
  std::string_view base = model_base_name(model);
  return base.size() >= 14 && base.starts_with("gemini-4-argon");
}

void write_gemini_contents(JsonWriter& w, const Message& m, std::span<const Message> all,
                           std::string_view provider) {
  bool results = false, any_counts = false, thinking = false;
  for (const ContentItem& i : m.items) {
    results = results || i.kind == ItemKind::ToolResult;
    any_counts = any_counts || counts(i, provider);
    thinking = thinking || i.kind == ItemKind::Thinking;
  }
  if (results) {
    begin_content(w, "user");
    for (const ContentItem& i : m.items) {
      if (i.kind != ItemKind::ToolResult) continue;
      jsonw_begin_object(w);
      jsonw_key(w, "functionResponse");
      jsonw_begin_object(w);
      jsonw_key(w, "name");
      jsonw_string_lossy(w, tool_name_for(i.id, all));
      jsonw_key(w, "response");
      jsonw_begin_object(w);
      jsonw_key(w, "result");
      jsonw_string_lossy(w, i.text);
      if (!i.note.empty()) {
        // The harness's note is a field of its own beside the output.
        jsonw_key(w, "note");
        jsonw_string_lossy(w, i.note);
      }
      jsonw_end_object(w);
      jsonw_end_object(w);
      jsonw_end_object(w);
    }
    end_content(w);
  }
  std::string_view role = m.role == Role::User ? "user" : "model";
  if (any_counts) {
    begin_content(w, role);
    for (const ContentItem& i : m.items) write_part(w, i, provider);
    end_content(w);
  } else if (thinking) {
    begin_content(w, role);
    text_part(w, kThinkingPlaceholder);
    end_content(w);
  }
}

std::string_view build_gemini_request(JsonWriter& w, const RequestParams& p) {
  L effort = clamp_effort(p.asked_effort, model_efforts(p.model, p.flags));
  bool argon = is_gemini_argon(p.model);
  jsonw_begin_object(w);
  if (!p.system.empty()) {
    jsonw_key(w, "system_instruction");
    jsonw_begin_object(w);
    jsonw_key(w, "parts");
    jsonw_begin_array(w);
    text_part(w, p.system);
    jsonw_end_array(w);
    jsonw_end_object(w);
  }
  jsonw_key(w, "contents");
  jsonw_begin_array(w);
  for (const Message& m : p.messages) write_gemini_contents(w, m, p.messages, p.provider);
  set_splice_mark(w);
  jsonw_end_array(w);
  if (!p.tools.empty() || p.web_search) {
    jsonw_key(w, "tools");
    jsonw_begin_array(w);
    if (p.web_search) {
      jsonw_begin_object(w);
      jsonw_key(w, "google_search");
      jsonw_begin_object(w);
      jsonw_end_object(w);
      jsonw_end_object(w);
    }
    if (!p.tools.empty()) {
      jsonw_begin_object(w);
      jsonw_key(w, "function_declarations");
      jsonw_begin_array(w);
      for (const ToolSpec& t : p.tools) {
        jsonw_begin_object(w);
        write_tool_members(w, t, "parameters");
        jsonw_end_object(w);
      }
      jsonw_end_array(w);
      jsonw_end_object(w);
    }
    jsonw_end_array(w);
  }
  if (p.web_search && !p.tools.empty()) {
    jsonw_key(w, "toolConfig");
    jsonw_begin_object(w);
    jsonw_key(w, "includeServerSideToolInvocations");
    jsonw_bool(w, true);
    jsonw_end_object(w);
  }
  jsonw_key(w, "generationConfig");
  jsonw_begin_object(w);
  jsonw_key(w, "maxOutputTokens");
  jsonw_u64(w, output_token_budget(p.model, p.base_allowance, p.asked_effort, p.flags));
  if (effort != L::Off) {
    jsonw_key(w, "thinkingConfig");
    jsonw_begin_object(w);
    if (argon) {
      jsonw_key(w, "thinkingLevel");
      jsonw_string_lossy(w, thinking_level(effort));
    } else {
      jsonw_key(w, "thinkingBudget");
      jsonw_u64(w, effort_extra_tokens(effort));
    }
    jsonw_key(w, "includeThoughts");
    jsonw_bool(w, true);
    jsonw_end_object(w);
  }
  jsonw_end_object(w);
  jsonw_end_object(w);
  return w.text();
}

}  // namespace vx::ai
