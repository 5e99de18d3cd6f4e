// The input of the request builders and the rules they share: which blocks are
// the provider's own, which attachments travel as data, how tool arguments and
// schemas pass, and where the splice mark is left in the writer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ai/effort.h"
#include "ai/message.h"
#include "json/json.h"
#include "json/jsonw.h"

namespace vx::ai {

struct ToolSpec {
  std::string name;
  std::string description;
  std::string schema;  // JSON text, sent as it is
};

// The effort changed just before the message at `index`.
struct EffortMark {
  size_t index = 0;
  EffortLevel level = EffortLevel::None;
};

// Anthropic context editing: clear old tool results past a threshold.
struct ContextManagement {
  std::vector<std::string> exclude_tools;
  uint64_t trigger = 0;
  uint64_t clear_at_least = 0;
  uint32_t keep = 0;
};

// One request's input. A view: the texts and lists belong to the caller and
// must outlive the builder call.
struct RequestParams {
  std::string_view model;
  std::string_view provider;  // the account address up to its '/'
  std::string_view system;
  std::span<const Message> messages;
  std::span<const ToolSpec> tools;
  std::span<const EffortMark> effort_marks;  // rising index, at most one per index
  std::string_view prompt_cache_key;
  std::string_view service_tier;
  uint64_t flags = 0;  // ModelTraits flags
  std::optional<ContextManagement> context_management;
  std::optional<std::string_view> assistant_prefill;
  uint32_t base_allowance = 0;
  // The output limit the provider stated for the model (0: none). The whole
  // Anthropic max_tokens, thinking included, stays within it.
  uint32_t output_cap = 0;
  bool web_search = false;
  bool caching = false;
  EffortLevel asked_effort = EffortLevel::None;
};

inline constexpr std::string_view kThinkingPlaceholder = "(earlier model's thinking omitted)";
inline constexpr std::string_view kEmptyAnswerPlaceholder = "(empty answer)";

// The `max_tokens` of an Anthropic request: the effort of the last effort
// mark when there are marks, else the asked effort; never above the output cap.
uint32_t anthropic_max_tokens_for(const RequestParams& p);
// The thinking budget of an Anthropic request at `effort`: the level's
// allowance; when the output cap cut max_tokens, cut as well so that 1024
// tokens stay for the answer, but never below the provider's minimum of 1024.
uint32_t anthropic_thinking_budget(const RequestParams& p, EffortLevel effort);
// The effort in force: the last mark's level, else the asked one.
EffortLevel effective_effort(const RequestParams& p);

// A thinking or server item produced by this provider (an empty `by` never is).
bool is_own(const ContentItem& item, std::string_view provider);

// A provider's raw block that may be sent back unchanged in this dialect
// ("anthropic", "responses" or "google").
bool can_replay_raw_block(std::string_view raw, std::string_view dialect);

// After blanks the value must be an array: true when it has elements; the
// cursor ends past the array.
[[nodiscard]] json::JsonResult<bool> json_array_has_items(json::JsonCursor& c);

enum class Dialect : uint8_t { Anthropic, ChatCompletions, Responses, Gemini };

// An image or document that travels as data in this dialect (else it is described).
bool is_carried(const ContentItem& item, Dialect dialect);
// "[attachment PATH]" (the name when the path is empty).
std::string attachment_label(const ContentItem& item);
// "[attachment NAME — DESCRIPTION; contents not sent]".
std::string attachment_description(const ContentItem& item);

// Tool-use arguments as a raw JSON value: empty, blank or not one whole JSON
// value (a reply cut inside its arguments) is sent as {} so that the body
// stays valid.
void write_tool_arguments_raw(json::JsonWriter& w, std::string_view arguments);
// Tool-use arguments for the dialects that send them as a string.
std::string_view tool_arguments_text(std::string_view arguments);

// The members "name", "description" and the schema (raw, under `schema_key`)
// of one offered tool.
void write_tool_members(json::JsonWriter& w, const ToolSpec& tool, std::string_view schema_key);

// Stores the splice mark: the current length of the writer's text, just before
// the closing ']' of the conversation array.
void set_splice_mark(json::JsonWriter& w);

}  // namespace vx::ai
