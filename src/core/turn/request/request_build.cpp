// Request assembly.
#include "core/turn/request/request_build.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "ai/capability.h"
#include "ai/dialects/request_body.h"
#include "ai/traits.h"
#include "core/catalog/catalog.h"
#include "core/permit/rules.h"
#include "core/permit/state.h"
#include "core/session_books.h"
#include "core/turn/history_size.h"

namespace vx::core {
namespace {

constexpr std::string_view kWebFetchSchema =
    R"({"type":"object","properties":{"url":{"type":"string"}},"required":["url"]})";
constexpr std::string_view kWebSearchSchema =
    R"({"type":"object","properties":{"query":{"type":"string"},"raw":{"type":"boolean"}},"required":["query"]})";

// The name equal to the family, or continuing with '-' or '.'.
bool in_family(std::string_view model, std::string_view family) {
  if (!model.starts_with(family)) return false;
  return model.size() == family.size() || model[family.size()] == '-' ||
         model[family.size()] == '.';
}

bool is_user_turn_after_assistant(const std::vector<ai::Message>& h, size_t i) {
  if (i == 0 || i >= h.size()) return false;
  const ai::Message& m = h[i];
  if (m.role != ai::Role::User || h[i - 1].role != ai::Role::Assistant) return false;
  return std::none_of(m.items.begin(), m.items.end(), [](const ai::ContentItem& it) {
    return it.kind == ai::ItemKind::ToolResult;
  });
}

// Claude models whose effort travels as changes within the conversation.
bool is_new_claude(std::string_view model) {
  size_t at = model.find("claude-");
  if (at == std::string_view::npos) return false;
  std::string_view rest = model.substr(at + 7);
  std::string_view pieces[3];
  size_t n = 0;
  while (n < 3) {
    size_t end = rest.find_first_of("-.[");
    pieces[n++] = rest.substr(0, end);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  uint32_t threshold;
  if (pieces[0] == "opus")
    threshold = 0;
  else if (pieces[0] == "fable" || pieces[0] == "mythos")
    threshold = 1;
  else if (pieces[0] == "sonnet")
    threshold = 5;
  else
    return false;
  if (n < 2) return false;
  std::optional<uint32_t> major = ai::parse_version_number(pieces[1]);
  if (!major) return false;
  uint32_t minor = n >= 3 ? ai::parse_version_number(pieces[2]).value_or(0) : 0;
  return *major > 5 || (*major == 5 && minor >= threshold);
}

uint64_t traits_of(AgentSession& s) {
  if (s.choice.traits_flags == 0)
    s.choice.traits_flags = ai::resolve_model_traits(s.choice.account, s.choice.model, {}).flags;
  return s.choice.traits_flags;
}

// Step 6: the base effort and the changes within the conversation.
ai::EffortLevel settle_effort_changes(AgentSession& s, ai::Wire wire, ai::EffortLevel fitted) {
  bool applies = wire == ai::Wire::Anthropic && account_provider(s) == "anthropic" &&
                 s.choice.model.find("claude-") != std::string::npos &&
                 is_new_claude(s.choice.model);
  if (!applies) {
    s.conversation.effort_changes.clear();
    s.choice.base_effort.reset();
    return fitted;
  }
  auto restart = [&] {
    s.conversation.effort_changes.clear();
    s.choice.base_effort = fitted;
  };
  if (!s.choice.base_effort) {
    restart();
    return *s.choice.base_effort;
  }
  for (const ai::EffortMark& m : s.conversation.effort_changes) {
    if (!is_user_turn_after_assistant(s.conversation.history, m.index)) {
      restart();
      return *s.choice.base_effort;
    }
  }
  ai::EffortLevel last = s.conversation.effort_changes.empty()
                             ? *s.choice.base_effort
                             : s.conversation.effort_changes.back().level;
  if (last == fitted) return *s.choice.base_effort;
  if (*s.choice.base_effort == ai::EffortLevel::Off) {
    restart();
    return *s.choice.base_effort;
  }
  size_t idx = s.conversation.history.size() - 1;
  if (s.conversation.history.size() < 2 ||
      !is_user_turn_after_assistant(s.conversation.history, idx))
    return *s.choice.base_effort;
  if (!s.conversation.effort_changes.empty() && s.conversation.effort_changes.back().index == idx)
    s.conversation.effort_changes.back().level = fitted;
  else
    s.conversation.effort_changes.push_back({idx, fitted});
  return *s.choice.base_effort;
}

// Asked once per model: what the catalogue learned of the model's output room,
// and the tier its speed setting names.
void read_catalog_once(AgentSession& s) {
  if (s.choice.catalog_read) return;
  s.choice.catalog_read = true;
  s.request.speed_tier.clear();
  s.request.learned_output_cap = 0;
  if (!s.choice.catalog_query) return;
  const CatalogQuery& catalog = *s.choice.catalog_query;
  if (std::optional<ModelCatalogInfo> info = catalog.model_info(s.choice.account, s.choice.model))
    s.request.learned_output_cap =
        static_cast<uint32_t>(std::min<uint64_t>(info->room, std::numeric_limits<uint32_t>::max()));
  if (!s.request.speed_tier_setting.empty()) {
    std::string tier =
        catalog.service_tier(s.choice.account, s.choice.model, s.request.speed_tier_setting);
    if (!tier.empty())
      s.request.speed_tier = std::move(tier);
    else
      s.conversation.notices.push_back(
          fmt::format("the catalog names no speed tier `{}` for {}: it is not sent",
                      s.request.speed_tier_setting, s.choice.model));
  }
}

bool carries_media(const std::vector<ai::Message>& history) {
  for (const ai::Message& m : history)
    for (const ai::ContentItem& it : m.items)
      if ((it.kind == ai::ItemKind::Image || it.kind == ai::ItemKind::Document) && it.data)
        return true;
  return false;
}

// A rule that names "web_search" asks for the local tool, whose calls the
// rules can judge; the provider's own search passes by them.
bool permit_rule_names_web_search(const AgentSession& s) {
  if (!s.services.permit) return false;
  permit::PermitState& state = *s.services.permit;
  if (!state.rules) (void)permit::load_permission_files(state);
  if (!state.rules) return false;
  for (const auto* list : {&state.rules->allow, &state.rules->deny, &state.rules->ask})
    for (const permit::PermissionRule& r : *list)
      if (r.tool == "web_search") return true;
  return false;
}

}  // namespace

bool use_provider_web_search(const AgentSession& s, ai::Wire wire) {
  if (!s.tooling.web || !s.tooling.search_automatic || !s.tooling.official_host ||
      !s.tooling.offers_web_search)
    return false;
  if (permit_rule_names_web_search(s)) return false;
  std::string_view provider = account_provider(s);
  std::string_view m = s.choice.model;
  if (provider == "openai" && wire == ai::Wire::Responses) {
    if (in_family(m, "gpt-4.1-nano") || in_family(m, "o3-mini")) return false;
    return in_family(m, "gpt-4.1") || in_family(m, "gpt-5") || in_family(m, "o3") ||
           in_family(m, "o4");
  }
  if (provider == "google" && wire == ai::Wire::Gemini)
    return m.size() > 7 && m.starts_with("gemini-3");
  if (provider == "anthropic" && wire == ai::Wire::Anthropic)
    return m.size() > 6 && m.starts_with("claude-");
  if (provider == "xai" && wire == ai::Wire::Responses)
    return m == "grok-4" ||
           (m.starts_with("grok-4") && m.size() > 7 && (m[6] == '-' || m[6] == '.'));
  return false;
}

void web_tool_specs(AgentSession& s, ai::Wire wire) {
  if (!s.tooling.web) return;
  drop_web_tool_specs(s.tooling.builtin_tools);
  if (s.tooling.offers_web_fetch)
    s.tooling.builtin_tools.push_back(
        {"web_fetch", "Fetch a public URL as untrusted text.", std::string(kWebFetchSchema)});
  if (s.tooling.offers_web_search && !use_provider_web_search(s, wire) &&
      s.tooling.web->search_accounts > 0)
    s.tooling.builtin_tools.push_back({"web_search",
                                       "Search the web. raw: sources without synthesis.",
                                       std::string(kWebSearchSchema)});
}

void clear_old_tool_results(AgentSession& s, ai::Wire wire) {
  if (wire != ai::Wire::ChatCompletions && wire != ai::Wire::Gemini && wire != ai::Wire::Responses)
    return;
  if (account_provider(s) == "anthropic" || s.request.clear_threshold == 0) return;
  uint64_t input = s.conversation.last_input_tokens != 0
                       ? s.conversation.last_input_tokens
                       : history_estimate(s.conversation.history) / 4;
  if (input == 0 || input < s.request.clear_threshold) return;

  const std::vector<std::string_view> task_ids = task_call_ids(s.conversation.history);
  std::vector<ai::ContentItem*> candidates;
  for (ai::Message& m : s.conversation.history)
    for (ai::ContentItem& it : m.items)
      if (it.kind == ai::ItemKind::ToolResult &&
          std::find(task_ids.begin(), task_ids.end(), it.id) == task_ids.end())
        candidates.push_back(&it);
  if (candidates.size() <= 3) return;
  candidates.resize(candidates.size() - 3);
  std::erase_if(candidates, [](const ai::ContentItem* it) { return it->text.size() < 192; });
  if (candidates.empty()) return;
  uint64_t bytes = 0;
  for (const ai::ContentItem* it : candidates) bytes += it->text.size();
  uint64_t tokens = bytes / 4;
  if (tokens < s.request.clear_threshold / 4) return;
  for (ai::ContentItem* it : candidates) {
    it->text.assign(kClearedToolResult);
    it->note.clear();  // the harness's words on a result that is gone
  }
  if (s.conversation.cleared_count == 0)
    s.conversation.notices.push_back(fmt::format(
        "{} old tool results (≈{}k tokens) were cleared from the context past {}k tokens of "
        "input: the model sees a placeholder in their place and runs a tool again should it need "
        "it — `/context clear off` stops it",
        candidates.size(), (tokens + 999) / 1000, s.request.clear_threshold / 1000));
  s.conversation.cleared_count += candidates.size();
  s.conversation.cleared_tokens += tokens;
}

ai::EffortLevel fitted_effort(const AgentSession& s) {
  uint64_t flags = s.choice.traits_flags != 0
                       ? s.choice.traits_flags
                       : ai::resolve_model_traits(s.choice.account, s.choice.model, {}).flags;
  return ai::clamp_effort(s.choice.effort, ai::model_efforts(s.choice.model, flags));
}

namespace {

// Settles the session's request state and hands the request's input to
// `build`, which writes the body while the input's views are alive.
void gather_request(AgentSession& s, ai::Wire wire,
                    ai::FnRef<void(const ai::RequestParams&)> build) {
  // Step 11 may lower the budget and build again; each pass lowers it, so the
  // loop ends (the budget never goes below 1024).
  while (true) {
    if (s.services.assemble_context) s.services.assemble_context(s);
    web_tool_specs(s, wire);
    read_catalog_once(s);
    clear_old_tool_results(s, wire);
    bool provider_search = use_provider_web_search(s, wire);
    uint64_t flags = traits_of(s);
    ai::EffortLevel fitted = fitted_effort(s);
    ai::EffortLevel effort = settle_effort_changes(s, wire, fitted);
    std::string_view provider = account_provider(s);
    if (wire == ai::Wire::ChatCompletions &&
        (provider == "saffrine" || ai::model_base_name(s.choice.model).starts_with("saffrine-1")))
      s.request.output_budget = std::min<uint32_t>(s.request.output_budget, 32768);

    std::vector<ai::ToolSpec> tools = s.tooling.builtin_tools;
    tools.insert(tools.end(), s.tooling.provider_tools.begin(), s.tooling.provider_tools.end());
    s.request.offered_tools.clear();
    for (const ai::ToolSpec& t : tools) s.request.offered_tools.push_back(t.name);

    ai::RequestParams p;
    p.model = s.choice.model;
    p.provider = provider;
    p.system = s.conversation.system;
    p.messages = s.conversation.history;
    // A model that takes no images or documents gets their descriptions, even
    // where the session keeps the bytes to read again for another model.
    std::vector<ai::Message> described;
    if (!s.choice.takes_media && carries_media(s.conversation.history)) {
      described = s.conversation.history;
      for (ai::Message& m : described)
        for (ai::ContentItem& it : m.items)
          if (it.kind == ai::ItemKind::Image || it.kind == ai::ItemKind::Document) it.data.reset();
      p.messages = described;
    }
    p.tools = tools;
    p.effort_marks = s.conversation.effort_changes;
    p.prompt_cache_key = s.request.session_id;
    p.service_tier =
        s.request.fast_tier_at_limit ? std::string_view() : std::string_view(s.request.speed_tier);
    p.flags = flags;
    // A threshold of 0 is clearing turned off: the body carries no clearing edit at all
    // (a trigger of 0 would ask the server to clear at once).
    if (provider == "anthropic" && s.request.clear_threshold != 0) {
      ai::ContextManagement cm;
      bool offers_task = std::any_of(tools.begin(), tools.end(),
                                     [](const ai::ToolSpec& t) { return t.name == "task"; });
      if (offers_task) cm.exclude_tools.push_back("task");
      cm.trigger = s.request.clear_threshold;
      cm.clear_at_least = s.request.clear_threshold / 4;
      cm.keep = 3;
      p.context_management = std::move(cm);
    }
    p.base_allowance = s.request.output_budget;
    p.web_search = provider_search;
    p.caching = true;  // the session's requests always mark their cache breakpoints
    p.asked_effort = effort;

    if (wire == ai::Wire::Gemini)
      s.request.request_output_limit =
          ai::output_token_budget(s.choice.model, s.request.output_budget, effort, flags);
    else if (wire == ai::Wire::Anthropic)
      s.request.request_output_limit = ai::anthropic_max_tokens_for(p);
    else
      s.request.request_output_limit = s.request.output_budget;

    bool argon_max = wire == ai::Wire::Gemini &&
                     ai::model_base_name(s.choice.model).starts_with("gemini-4-argon") &&
                     fitted == ai::EffortLevel::Max;
    if (s.request.learned_output_cap != 0 &&
        s.request.request_output_limit > s.request.learned_output_cap && !argon_max) {
      uint32_t over = s.request.request_output_limit - s.request.learned_output_cap;
      uint32_t lowered = s.request.output_budget > over ? s.request.output_budget - over : 0;
      lowered = std::max<uint32_t>(lowered, 1024);
      if (lowered < s.request.output_budget) {
        s.request.output_budget = lowered;
        continue;
      }
      // The budget is at its floor and the effort's thinking allowance still
      // overshoots: asking for more than the provider said it gives would be
      // refused again, so the whole limit is held to the cap.
      if (wire == ai::Wire::Anthropic) {
        p.output_cap = s.request.learned_output_cap;
        s.request.request_output_limit = ai::anthropic_max_tokens_for(p);
      }
    }

    build(p);
    return;
  }
}

}  // namespace

std::string build_model_request(AgentSession& s, ai::Wire wire, ai::DevinConversation* devin,
                                std::string buffer) {
  std::string out;
  gather_request(s, wire, [&](const ai::RequestParams& p) {
    std::expected<std::string, ai::BodyError> body =
        ai::build_request_body(wire, p, devin, std::move(buffer));
    if (body) out = std::move(*body);
  });
  return out;
}

ai::SplicedBody build_model_request_pieces(AgentSession& s, ai::Wire wire,
                                           ai::DevinConversation* devin) {
  ai::SplicedBody out;
  gather_request(s, wire, [&](const ai::RequestParams& p) {
    std::expected<ai::SplicedBody, ai::BodyError> body = ai::build_request_pieces(wire, p, devin);
    if (body) out = std::move(*body);
  });
  return out;
}

}  // namespace vx::core
