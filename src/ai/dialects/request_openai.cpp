// Chat Completions and Responses request bodies.
#include "ai/dialects/request_openai.h"

#include <vector>

#include "ai/traits.h"

namespace vx::ai {

using namespace json;
using L = EffortLevel;

namespace {

void key_string(JsonWriter& w, std::string_view key, std::string_view value) {
  jsonw_key(w, key);
  jsonw_string_lossy(w, value);
}

void write_cache_control(JsonWriter& w) {
  jsonw_key(w, "cache_control");
  jsonw_begin_object(w);
  key_string(w, "type", "ephemeral");
  jsonw_end_object(w);
}

bool is_attachment(const ContentItem& i) {
  return i.kind == ItemKind::Image || i.kind == ItemKind::Document;
}

bool is_silent_in_content(const ContentItem& i) {
  return i.kind == ItemKind::Thinking || i.kind == ItemKind::ToolUse ||
         i.kind == ItemKind::ToolResult;
}

// ---- Chat Completions ----

bool is_saffrine(const RequestParams& p) {
  return p.provider == "saffrine" || model_base_name(p.model).starts_with("saffrine-1");
}

void write_chat_attachment(JsonWriter& w, const ContentItem& item, bool cache) {
  if (!is_carried(item, Dialect::ChatCompletions)) {
    write_chat_text_part(w, attachment_description(item), cache);
    return;
  }
  write_chat_text_part(w, attachment_label(item), false);
  jsonw_begin_object(w);
  if (item.media() == MediaKind::Pdf) {
    key_string(w, "type", "file");
    jsonw_key(w, "file");
    jsonw_begin_object(w);
    key_string(w, "filename", item.name);
    jsonw_key(w, "file_data");
    jsonw_data_url(w, "application/pdf", *item.data);
    jsonw_end_object(w);
  } else {
    key_string(w, "type", "image_url");
    jsonw_key(w, "image_url");
    jsonw_begin_object(w);
    jsonw_key(w, "url");
    jsonw_data_url(w, media_type_text(item.media()), *item.data);
    jsonw_end_object(w);
  }
  if (cache) write_cache_control(w);
  jsonw_end_object(w);
}

// ---- Responses ----

void responses_text_part(JsonWriter& w, std::string_view type, std::string_view text) {
  jsonw_begin_object(w);
  key_string(w, "type", type);
  key_string(w, "text", text);
  jsonw_end_object(w);
}

void begin_responses_message(JsonWriter& w, const Message& m) {
  jsonw_begin_object(w);
  key_string(w, "type", "message");
  key_string(w, "role", m.role == Role::User ? "user" : "assistant");
  jsonw_key(w, "content");
  jsonw_begin_array(w);
}

void end_responses_message(JsonWriter& w) {
  jsonw_end_array(w);
  jsonw_end_object(w);
}

void responses_text_message(JsonWriter& w, const Message& m, std::string_view type,
                            std::string_view text) {
  begin_responses_message(w, m);
  responses_text_part(w, type, text);
  end_responses_message(w);
}

void responses_reasoning(JsonWriter& w, const ContentItem& item) {
  jsonw_begin_object(w);
  key_string(w, "type", "reasoning");
  jsonw_key(w, "summary");
  jsonw_begin_array(w);
  jsonw_end_array(w);
  key_string(w, "encrypted_content", item.signature);
  jsonw_end_object(w);
}

void responses_function_call(JsonWriter& w, const ContentItem& item) {
  jsonw_begin_object(w);
  key_string(w, "type", "function_call");
  key_string(w, "call_id", item.id);
  key_string(w, "name", item.name);
  key_string(w, "arguments", tool_arguments_text(item.arguments));
  jsonw_end_object(w);
}

void responses_function_output(JsonWriter& w, const ContentItem& item) {
  jsonw_begin_object(w);
  key_string(w, "type", "function_call_output");
  key_string(w, "call_id", item.id);
  if (item.note.empty()) {
    key_string(w, "output", item.text);
  } else {
    // The harness's note is a part of its own beside the output.
    jsonw_key(w, "output");
    jsonw_begin_array(w);
    for (std::string_view part : {std::string_view(item.text), std::string_view(item.note)}) {
      if (part.empty()) continue;
      jsonw_begin_object(w);
      key_string(w, "type", "input_text");
      key_string(w, "text", part);
      jsonw_end_object(w);
    }
    jsonw_end_array(w);
  }
  jsonw_end_object(w);
}

bool is_signed_own_thinking(const ContentItem& i, std::string_view provider) {
  return i.kind == ItemKind::Thinking && is_own(i, provider) && !i.signature.empty();
}

void write_reasoning_object(JsonWriter& w, std::string_view word) {
  jsonw_key(w, "reasoning");
  jsonw_begin_object(w);
  key_string(w, "effort", word);
  key_string(w, "summary", "auto");
  jsonw_end_object(w);
}

}  // namespace

void write_chat_text_content(JsonWriter& w, std::string_view text, bool cache) {
  if (!cache) {
    jsonw_string_lossy(w, text);
    return;
  }
  jsonw_begin_array(w);
  write_chat_text_part(w, text, true);
  jsonw_end_array(w);
}

void write_chat_text_part(JsonWriter& w, std::string_view text, bool cache) {
  jsonw_begin_object(w);
  key_string(w, "type", "text");
  key_string(w, "text", text);
  if (cache) write_cache_control(w);
  jsonw_end_object(w);
}

void write_joined_text(JsonWriter& w, std::span<const std::string_view> pieces) {
  std::string joined;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i) joined += "\n\n";
    joined += pieces[i];
  }
  jsonw_string_lossy(w, joined);
}

void write_chat_tool_messages(JsonWriter& w, std::span<const ContentItem> items, bool cache) {
  size_t last = items.size();
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i].kind == ItemKind::ToolResult) last = i;
  for (size_t i = 0; i < items.size(); ++i) {
    const ContentItem& item = items[i];
    if (item.kind != ItemKind::ToolResult) continue;
    jsonw_begin_object(w);
    key_string(w, "role", "tool");
    key_string(w, "tool_call_id", item.id);
    jsonw_key(w, "content");
    // The providers of this dialect take a tool message's content as one
    // string, so the harness's note follows the output after a blank line.
    // Joined only when there is a note: the output alone is written from where it lies.
    const std::string joined = item.note.empty() ? std::string() : item.result_text();
    const std::string_view text = item.note.empty() ? std::string_view(item.text) : joined;
    write_chat_text_content(w, text, cache && i == last && !text.empty());
    jsonw_end_object(w);
  }
}

void write_chat_messages(JsonWriter& w, const Message& m, std::string_view provider, bool cache) {
  bool only_results = true, has_thinking = false, own_thinking = false, has_other = false,
       has_tool_use = false, carried = false;
  for (const ContentItem& i : m.items) {
    if (i.kind != ItemKind::ToolResult) only_results = false;
    if (i.kind == ItemKind::Thinking) {
      has_thinking = true;
      own_thinking = own_thinking || is_own(i, provider);
    } else if (i.kind == ItemKind::ToolUse) {
      has_tool_use = true;
    } else if (i.kind != ItemKind::ToolResult) {
      has_other = true;
    }
    if (is_attachment(i) && is_carried(i, Dialect::ChatCompletions)) carried = true;
  }
  if (only_results) {
    write_chat_tool_messages(w, m.items, cache);
    return;
  }
  write_chat_tool_messages(w, m.items, false);
  bool placeholder = !has_tool_use && !has_other && has_thinking && !own_thinking;
  bool use_cache = cache && (has_other || placeholder);
  bool assistant = m.role == Role::Assistant;
  jsonw_begin_object(w);
  key_string(w, "role", assistant ? "assistant" : "user");
  jsonw_key(w, "content");
  if (carried) {
    size_t last = m.items.size();
    for (size_t i = 0; i < m.items.size(); ++i)
      if (!is_silent_in_content(m.items[i])) last = i;
    jsonw_begin_array(w);
    for (size_t i = 0; i < m.items.size(); ++i) {
      const ContentItem& item = m.items[i];
      bool mark = use_cache && i == last;
      if (item.kind == ItemKind::Text || item.kind == ItemKind::Server) {
        write_chat_text_part(w, item.text, mark);
      } else if (is_attachment(item)) {
        write_chat_attachment(w, item, mark);
      }
    }
    jsonw_end_array(w);
  } else {
    std::vector<std::string> descriptions;
    std::vector<std::string_view> pieces;
    if (placeholder) {
      pieces.push_back(kThinkingPlaceholder);
    } else {
      descriptions.reserve(m.items.size());
      for (const ContentItem& item : m.items) {
        if (item.kind == ItemKind::Text || item.kind == ItemKind::Server) {
          pieces.push_back(item.text);
        } else if (is_attachment(item)) {
          pieces.push_back(descriptions.emplace_back(attachment_description(item)));
        }
      }
    }
    if (use_cache) {
      std::string joined;
      for (size_t i = 0; i < pieces.size(); ++i) {
        if (i) joined += "\n\n";
        joined += pieces[i];
      }
      write_chat_text_content(w, joined, true);
    } else {
      write_joined_text(w, pieces);
    }
  }
  if (assistant && (provider == "saffrine" || provider == "deepseek")) {
    std::vector<std::string_view> thoughts;
    for (const ContentItem& i : m.items)
      if (i.kind == ItemKind::Thinking && is_own(i, provider)) thoughts.push_back(i.text);
    jsonw_key(w, "reasoning_content");
    write_joined_text(w, thoughts);
  }
  if (has_tool_use) {
    jsonw_key(w, "tool_calls");
    jsonw_begin_array(w);
    for (const ContentItem& i : m.items) {
      if (i.kind != ItemKind::ToolUse) continue;
      jsonw_begin_object(w);
      key_string(w, "id", i.id);
      key_string(w, "type", "function");
      jsonw_key(w, "function");
      jsonw_begin_object(w);
      key_string(w, "name", i.name);
      key_string(w, "arguments", tool_arguments_text(i.arguments));
      jsonw_end_object(w);
      jsonw_end_object(w);
    }
    jsonw_end_array(w);
  }
  jsonw_end_object(w);
}

std::string_view build_chat_completions_request(JsonWriter& w, const RequestParams& p) {
  bool saffrine = is_saffrine(p);
  bool anthropic_cache =
      p.caching && p.provider == "openrouter" && p.model.starts_with("anthropic/");
  EffortSet set =
      saffrine ? EffortSet::of({L::Low, L::High, L::Max}) : model_efforts(p.model, p.flags);
  L effort = clamp_effort(p.asked_effort, set);
  jsonw_begin_object(w);
  jsonw_key(w, "model");
  if ((p.provider == "cloudflare" || p.provider == "clef") && !p.model.starts_with('@')) {
    jsonw_string_lossy(w, "@" + std::string(p.model));
  } else {
    jsonw_string_lossy(w, p.model);
  }
  jsonw_key(w, "max_tokens");
  jsonw_u64(w, saffrine && p.base_allowance > 32768 ? 32768 : p.base_allowance);
  jsonw_key(w, "stream");
  jsonw_bool(w, true);
  jsonw_key(w, "stream_options");
  jsonw_begin_object(w);
  jsonw_key(w, "include_usage");
  jsonw_bool(w, true);
  jsonw_end_object(w);
  if (p.provider == "saffrine" && !p.prompt_cache_key.empty())
    key_string(w, "prompt_cache_key", p.prompt_cache_key);
  if (effort != L::Off) {
    key_string(w, "reasoning_effort", effort_word(effort));
  } else if (p.flags & kTraitNoneWord) {
    key_string(w, "reasoning_effort", "none");
  }
  if (effort == L::Off && p.provider == "deepseek") {
    jsonw_key(w, "thinking");
    jsonw_begin_object(w);
    key_string(w, "type", "disabled");
    jsonw_end_object(w);
  }
  jsonw_key(w, "messages");
  jsonw_begin_array(w);
  if (!p.system.empty()) {
    jsonw_begin_object(w);
    key_string(w, "role", "system");
    jsonw_key(w, "content");
    write_chat_text_content(w, p.system, anthropic_cache);
    jsonw_end_object(w);
  }
  for (size_t i = 0; i < p.messages.size(); ++i)
    write_chat_messages(w, p.messages[i], p.provider,
                        anthropic_cache && i + 1 == p.messages.size());
  if (p.assistant_prefill) {
    jsonw_begin_object(w);
    key_string(w, "role", "assistant");
    key_string(w, "content", *p.assistant_prefill);
    jsonw_key(w, p.provider == "moonshot" ? "partial" : "prefix");
    jsonw_bool(w, true);
    jsonw_end_object(w);
  }
  set_splice_mark(w);
  jsonw_end_array(w);
  if (p.assistant_prefill) {
    jsonw_key(w, "stop");
    jsonw_begin_array(w);
    jsonw_string_lossy(w, "\n");
    jsonw_end_array(w);
  }
  if (!p.tools.empty()) {
    jsonw_key(w, "tools");
    jsonw_begin_array(w);
    for (const ToolSpec& t : p.tools) {
      jsonw_begin_object(w);
      key_string(w, "type", "function");
      jsonw_key(w, "function");
      jsonw_begin_object(w);
      write_tool_members(w, t, "parameters");
      jsonw_end_object(w);
      jsonw_end_object(w);
    }
    jsonw_end_array(w);
  }
  jsonw_end_object(w);
  return w.text();
}

void write_responses_attachment_parts(JsonWriter& w, const ContentItem& item,
                                      std::string_view text_type) {
  if (!is_carried(item, Dialect::Responses)) {
    responses_text_part(w, text_type, attachment_description(item));
    return;
  }
  responses_text_part(w, text_type, attachment_label(item));
  jsonw_begin_object(w);
  if (item.media() == MediaKind::Pdf) {
    key_string(w, "type", "input_file");
    key_string(w, "filename", item.name);
    jsonw_key(w, "file_data");
    jsonw_data_url(w, "application/pdf", *item.data);
  } else {
    key_string(w, "type", "input_image");
    jsonw_key(w, "image_url");
    jsonw_data_url(w, media_type_text(item.media()), *item.data);
  }
  jsonw_end_object(w);
}

void write_responses_input(JsonWriter& w, const Message& m, std::string_view provider) {
  std::string_view type = m.role == Role::User ? "input_text" : "output_text";
  bool has_server = false;
  for (const ContentItem& i : m.items) has_server = has_server || i.kind == ItemKind::Server;
  if (has_server) {
    for (const ContentItem& i : m.items) {
      switch (i.kind) {
        case ItemKind::Server:
          if (is_own(i, provider) && can_replay_raw_block(i.server, "responses")) {
            jsonw_raw(w, i.server);
          } else if (!i.text.empty()) {
            responses_text_message(w, m, type, i.text);
          }
          break;
        case ItemKind::Text:
          responses_text_message(w, m, type, i.text);
          break;
        case ItemKind::Image:
        case ItemKind::Document:
          begin_responses_message(w, m);
          write_responses_attachment_parts(w, i, type);
          end_responses_message(w);
          break;
        case ItemKind::Thinking:
          if (is_signed_own_thinking(i, provider)) responses_reasoning(w, i);
          break;
        case ItemKind::ToolUse:
          responses_function_call(w, i);
          break;
        case ItemKind::ToolResult:
          responses_function_output(w, i);
          break;
      }
    }
    return;
  }
  bool content = false, tool_use = false, thinking = false, own = false;
  for (const ContentItem& i : m.items) {
    if (i.kind == ItemKind::ToolResult) responses_function_output(w, i);
    content = content || i.kind == ItemKind::Text || is_attachment(i);
    tool_use = tool_use || i.kind == ItemKind::ToolUse;
    if (i.kind == ItemKind::Thinking) {
      thinking = true;
      own = own || is_own(i, provider);
    }
  }
  for (const ContentItem& i : m.items)
    if (is_signed_own_thinking(i, provider)) responses_reasoning(w, i);
  if (content) {
    begin_responses_message(w, m);
    for (const ContentItem& i : m.items) {
      if (i.kind == ItemKind::Text) responses_text_part(w, type, i.text);
      if (is_attachment(i)) write_responses_attachment_parts(w, i, type);
    }
    end_responses_message(w);
  } else if (!tool_use && thinking && !own) {
    responses_text_message(w, m, type, kThinkingPlaceholder);
  }
  for (const ContentItem& i : m.items)
    if (i.kind == ItemKind::ToolUse) responses_function_call(w, i);
}

std::string_view build_responses_request(JsonWriter& w, const RequestParams& p) {
  EffortSet set = model_efforts(p.model, p.flags);
  L effort = clamp_effort(p.asked_effort, set);
  jsonw_begin_object(w);
  key_string(w, "model", p.model);
  if (!p.system.empty()) key_string(w, "instructions", p.system);
  jsonw_key(w, "stream");
  jsonw_bool(w, true);
  jsonw_key(w, "store");
  jsonw_bool(w, false);
  jsonw_key(w, "include");
  jsonw_begin_array(w);
  jsonw_string_lossy(w, "reasoning.encrypted_content");
  if (p.web_search) jsonw_string_lossy(w, "web_search_call.action.sources");
  jsonw_end_array(w);
  key_string(w, "tool_choice", "auto");
  jsonw_key(w, "parallel_tool_calls");
  jsonw_bool(w, true);
  if (!p.prompt_cache_key.empty()) key_string(w, "prompt_cache_key", p.prompt_cache_key);
  if (!p.service_tier.empty()) key_string(w, "service_tier", p.service_tier);
  if (effort != L::Off) {
    write_reasoning_object(w, effort_word(effort));
  } else if ((p.flags & kTraitNoneWord) && p.provider != "codex") {
    write_reasoning_object(w, "none");
  } else if (p.flags & kTraitAlwaysReasons) {
    for (unsigned i = 0; i < set.count(); ++i)
      if (set.at(i) != L::Off) {
        write_reasoning_object(w, effort_word(set.at(i)));
        break;
      }
  }
  jsonw_key(w, "input");
  jsonw_begin_array(w);
  for (const Message& m : p.messages) write_responses_input(w, m, p.provider);
  set_splice_mark(w);
  jsonw_end_array(w);
  if (!p.tools.empty() || p.web_search) {
    jsonw_key(w, "tools");
    jsonw_begin_array(w);
    if (p.web_search) {
      jsonw_begin_object(w);
      key_string(w, "type", "web_search");
      jsonw_end_object(w);
    }
    for (const ToolSpec& t : p.tools) {
      jsonw_begin_object(w);
      key_string(w, "type", "function");
      write_tool_members(w, t, "parameters");
      jsonw_end_object(w);
    }
    jsonw_end_array(w);
  }
  jsonw_end_object(w);
  return w.text();
}

}  // namespace vx::ai
