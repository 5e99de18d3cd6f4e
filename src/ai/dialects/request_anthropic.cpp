// Anthropic Messages request body. Members are written in a fixed order and
// absent values are left out.
#include "ai/dialects/request_anthropic.h"

#include "ai/traits.h"

namespace vx::ai {

using namespace json;
using L = EffortLevel;

namespace {

// The effort word of output_config; off is written as "low".
std::string_view output_effort_word(L level) {
  return level == L::Off ? std::string_view("low") : effort_word(level);
}

void write_cache_marker(JsonWriter& w) {
  jsonw_key(w, "cache_control");
  jsonw_begin_object(w);
  jsonw_key(w, "type");
  jsonw_string_lossy(w, "ephemeral");
  jsonw_end_object(w);
}

void write_output_config(JsonWriter& w, std::string_view word) {
  jsonw_key(w, "output_config");
  jsonw_begin_object(w);
  jsonw_key(w, "effort");
  jsonw_string_lossy(w, word);
  jsonw_end_object(w);
}

bool is_skipped(const ContentItem& item, std::string_view provider) {
  if (item.kind == ItemKind::Thinking) return !is_own(item, provider) || item.signature.empty();
  if (item.kind == ItemKind::Server)
    return !(is_own(item, provider) && can_replay_raw_block(item.server, "anthropic")) &&
           item.text.empty();
  return false;
}

void write_text_block(JsonWriter& w, std::string_view text, bool cache) {
  write_anthropic_text_block(w, text, cache);
}

// One item as one or two blocks; `cache` marks the last block written.
void write_item(JsonWriter& w, const ContentItem& item, std::string_view provider, bool cache) {
  switch (item.kind) {
    case ItemKind::Text:
      write_text_block(w, item.text, cache);
      return;
    case ItemKind::Server:
      if (is_own(item, provider) && can_replay_raw_block(item.server, "anthropic")) {
        // Copied byte for byte: a replayed block never gets a cache marker.
        jsonw_raw(w, item.server);
      } else {
        write_text_block(w, item.text, cache);
      }
      return;
    case ItemKind::Thinking:
      jsonw_begin_object(w);
      jsonw_key(w, "type");
      jsonw_string_lossy(w, "thinking");
      jsonw_key(w, "thinking");
      jsonw_string_lossy(w, item.text);
      jsonw_key(w, "signature");
      jsonw_string_lossy(w, item.signature);
      if (cache) write_cache_marker(w);
      jsonw_end_object(w);
      return;
    case ItemKind::ToolUse:
      jsonw_begin_object(w);
      jsonw_key(w, "type");
      jsonw_string_lossy(w, "tool_use");
      jsonw_key(w, "id");
      write_tool_id(w, item.id);
      jsonw_key(w, "name");
      jsonw_string_lossy(w, item.name);
      jsonw_key(w, "input");
      write_tool_arguments_raw(w, item.arguments);
      if (cache) write_cache_marker(w);
      jsonw_end_object(w);
      return;
    case ItemKind::ToolResult:
      jsonw_begin_object(w);
      jsonw_key(w, "type");
      jsonw_string_lossy(w, "tool_result");
      jsonw_key(w, "tool_use_id");
      write_tool_id(w, item.id);
      jsonw_key(w, "content");
      if (item.note.empty()) {
        jsonw_string_lossy(w, item.text);
      } else {
        // The harness's note is a block of its own beside the output (an
        // empty text block is refused, so a silent tool gives none).
        jsonw_begin_array(w);
        if (!item.text.empty()) write_text_block(w, item.text, false);
        write_text_block(w, item.note, false);
        jsonw_end_array(w);
      }
      if (item.is_error()) {
        jsonw_key(w, "is_error");
        jsonw_bool(w, true);
      }
      if (cache) write_cache_marker(w);
      jsonw_end_object(w);
      return;
    case ItemKind::Image:
    case ItemKind::Document:
      if (!is_carried(item, Dialect::Anthropic)) {
        write_text_block(w, attachment_description(item), cache);
        return;
      }
      write_text_block(w, attachment_label(item), false);
      jsonw_begin_object(w);
      jsonw_key(w, "type");
      jsonw_string_lossy(w, item.media() == MediaKind::Pdf ? "document" : "image");
      jsonw_key(w, "source");
      jsonw_begin_object(w);
      jsonw_key(w, "type");
      jsonw_string_lossy(w, "base64");
      jsonw_key(w, "media_type");
      jsonw_string_lossy(w, media_type_text(item.media()));
      jsonw_key(w, "data");
      jsonw_base64_string(w, *item.data);
      jsonw_end_object(w);
      if (cache) write_cache_marker(w);
      jsonw_end_object(w);
      return;
  }
}

}  // namespace

void write_anthropic_text_block(JsonWriter& w, std::string_view text, bool cache) {
  jsonw_begin_object(w);
  jsonw_key(w, "type");
  jsonw_string_lossy(w, "text");
  jsonw_key(w, "text");
  jsonw_string_lossy(w, text);
  if (cache) write_cache_marker(w);
  jsonw_end_object(w);
}

void write_tool_id(JsonWriter& w, std::string_view id) {
  std::string out;
  out.reserve(id.size());
  for (size_t i = 0; i < id.size();) {
    auto c = static_cast<unsigned char>(id[i]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_') {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    out.push_back('_');
    // One '_' for a whole character of several bytes.
    ++i;
    while (i < id.size() && (static_cast<unsigned char>(id[i]) & 0xC0) == 0x80) ++i;
  }
  if (out.empty()) out = "_";
  jsonw_string_lossy(w, out);
}

void write_anthropic_messages(JsonWriter& w, const Message& m, std::string_view provider,
                              bool cache) {
  jsonw_begin_object(w);
  jsonw_key(w, "role");
  jsonw_string_lossy(w, m.role == Role::User ? "user" : "assistant");
  jsonw_key(w, "content");
  jsonw_begin_array(w);
  size_t last = m.items.size();
  for (size_t i = m.items.size(); i-- > 0;)
    if (!is_skipped(m.items[i], provider)) {
      last = i;
      break;
    }
  if (m.items.empty()) {
    write_anthropic_text_block(w, kEmptyAnswerPlaceholder, cache);
  } else if (last == m.items.size()) {
    write_anthropic_text_block(w, kThinkingPlaceholder, cache);
  } else {
    for (size_t i = 0; i < m.items.size(); ++i)
      if (!is_skipped(m.items[i], provider))
        write_item(w, m.items[i], provider, cache && i == last);
  }
  jsonw_end_array(w);
  jsonw_end_object(w);
}

std::string_view build_anthropic_request(JsonWriter& w, const RequestParams& p) {
  EffortSet set = model_efforts(p.model, p.flags);
  L effort = clamp_effort(p.asked_effort, set);
  auto version = claude_version(p.model);
  jsonw_begin_object(w);
  jsonw_key(w, "model");
  jsonw_string_lossy(w, p.model);
  jsonw_key(w, "max_tokens");
  jsonw_u64(w, anthropic_max_tokens_for(p));
  jsonw_key(w, "stream");
  jsonw_bool(w, true);
  if (!p.service_tier.empty() && is_claude_opus_4_8_or_later(p.model)) {
    jsonw_key(w, "speed");
    jsonw_string_lossy(w, "fast");
  }
  if (effort == L::Off) {
    if (claude_version_at_least(version, 5, 0)) write_output_config(w, "low");
  } else if (claude_version_at_least(version, 4, 6)) {
    jsonw_key(w, "thinking");
    jsonw_begin_object(w);
    jsonw_key(w, "type");
    jsonw_string_lossy(w, "adaptive");
    jsonw_key(w, "display");
    jsonw_string_lossy(w, "summarized");
    jsonw_end_object(w);
    write_output_config(w, effort_word(effort));
  } else {
    jsonw_key(w, "thinking");
    jsonw_begin_object(w);
    jsonw_key(w, "type");
    jsonw_string_lossy(w, "enabled");
    jsonw_key(w, "budget_tokens");
    jsonw_u64(w, anthropic_thinking_budget(p, effort));
    jsonw_end_object(w);
  }
  if (!p.system.empty()) {
    jsonw_key(w, "system");
    jsonw_begin_array(w);
    write_anthropic_text_block(w, p.system, p.caching);
    jsonw_end_array(w);
  }
  jsonw_key(w, "messages");
  jsonw_begin_array(w);
  size_t mark = 0;
  for (size_t i = 0; i < p.messages.size(); ++i) {
    while (mark < p.effort_marks.size() && p.effort_marks[mark].index < i) ++mark;
    if (mark < p.effort_marks.size() && p.effort_marks[mark].index == i) {
      jsonw_begin_object(w);
      jsonw_key(w, "role");
      jsonw_string_lossy(w, "system");
      jsonw_key(w, "content");
      jsonw_begin_array(w);
      jsonw_end_array(w);
      write_output_config(w, output_effort_word(clamp_effort(p.effort_marks[mark].level, set)));
      jsonw_end_object(w);
    }
    write_anthropic_messages(w, p.messages[i], p.provider, p.caching && i + 1 == p.messages.size());
  }
  set_splice_mark(w);
  jsonw_end_array(w);
  if (!p.tools.empty() || p.web_search) {
    jsonw_key(w, "tools");
    jsonw_begin_array(w);
    if (p.web_search) {
      jsonw_begin_object(w);
      jsonw_key(w, "type");
      jsonw_string_lossy(w, "web_search_20250305");
      jsonw_key(w, "name");
      jsonw_string_lossy(w, "web_search");
      jsonw_end_object(w);
    }
    for (const ToolSpec& t : p.tools) {
      jsonw_begin_object(w);
      write_tool_members(w, t, "input_schema");
      jsonw_end_object(w);
    }
    jsonw_end_array(w);
  }
  if (p.context_management && p.context_management->trigger != 0) {
    const ContextManagement& cm = *p.context_management;
    auto typed_value = [&](std::string_view key, std::string_view type, uint64_t value) {
      jsonw_key(w, key);
      jsonw_begin_object(w);
      jsonw_key(w, "type");
      jsonw_string_lossy(w, type);
      jsonw_key(w, "value");
      jsonw_u64(w, value);
      jsonw_end_object(w);
    };
    jsonw_key(w, "context_management");
    jsonw_begin_object(w);
    jsonw_key(w, "edits");
    jsonw_begin_array(w);
    jsonw_begin_object(w);
    jsonw_key(w, "type");
    jsonw_string_lossy(w, "clear_tool_uses_20250919");
    typed_value("trigger", "input_tokens", cm.trigger);
    typed_value("keep", "tool_uses", cm.keep);
    typed_value("clear_at_least", "input_tokens", cm.clear_at_least);
    if (!cm.exclude_tools.empty()) {
      jsonw_key(w, "exclude_tools");
      jsonw_begin_array(w);
      for (const std::string& n : cm.exclude_tools) jsonw_string_lossy(w, n);
      jsonw_end_array(w);
    }
    jsonw_end_object(w);
    jsonw_end_array(w);
    jsonw_end_object(w);
  }
  jsonw_end_object(w);
  return w.text();
}

}  // namespace vx::ai
