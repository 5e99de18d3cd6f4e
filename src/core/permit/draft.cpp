// The draft note for shell writes outside the project.
#include "core/permit/draft.h"

#include <fmt/format.h>

#include "core/permit/matching.h"
#include "core/permit/path_text.h"
#include "core/permit/paths.h"
#include "core/permit/readonly.h"
#include "core/permit/rules.h"
#include "core/permit/shell.h"
#include "platform/files.h"
#include "platform/text/unicode_space.h"

namespace vx::core::permit {
namespace {

// The most the project's .gitignore is read for when a draft rule looks at it.
constexpr std::size_t kIgnoreFileBytes = std::size_t{16} << 20;

}  // namespace

std::optional<std::string> draft_note(PermitState& state, const ToolCallView& call) {
  auto subject = call_subject(call.tool, *call_args(call), state.project_root);
  const auto* c = std::get_if<SubjectCommand>(&subject);
  if (!c) return std::nullopt;
  auto split = split_command_line(c->command);
  std::vector<std::string> segs = split ? *split : std::vector<std::string>{c->command};
  auto outside = [&](const std::string& t) {
    if (t == "/dev/null" || is_descriptor_copy(t)) return false;
    if (argument_stays_inside(t, state.project_root, state.project_root, state.home_dir)) {
      return false;
    }
    if (state.temp_dir && !t.starts_with('$') && !t.starts_with('~') &&
        path_inside(normalize_path(join_path(state.project_root, t)), *state.temp_dir)) {
      return false;
    }
    return true;
  };
  std::optional<std::size_t> s_index;
  std::optional<std::size_t> prev_seg;
  std::string last_target;
  for (std::size_t si = 0; si < segs.size(); ++si) {
    auto words = shell_words_marked(segs[si]);
    std::vector<std::string> targets;
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (words[i].text == "tee") {
        std::size_t k = i + 1;
        while (k < words.size() && words[k].text.starts_with('-') && words[k].text != "--") ++k;
        if (k < words.size() && words[k].text == "--") ++k;
        if (k < words.size()) targets.push_back(words[k].text);
        continue;
      }
      auto r = output_redirect_target(words[i]);
      if (!r) continue;
      if (r->before.find_first_not_of("0123456789&") != std::string::npos) continue;
      std::string t = r->target;
      if (!is_descriptor_copy(t) && t.starts_with('&')) t.erase(0, 1);
      if (t.empty() && i + 1 < words.size()) t = words[++i].text;
      targets.push_back(t);
    }
    for (const auto& t : targets) {
      if (!outside(t)) continue;
      // Several segments in a row writing the same target: the first of them.
      bool same_run = prev_seg && t == last_target && (*prev_seg == si || *prev_seg + 1 == si);
      if (!same_run) s_index = si;
      prev_seg = si;
      last_target = t;
    }
  }
  if (!s_index) return std::nullopt;
  auto gi = platform::read_file_text(join_path(state.project_root, ".gitignore"), kIgnoreFileBytes);
  if (!gi) return std::nullopt;
  std::optional<std::string> dir;
  std::size_t i = 0;
  while (i < gi->size() && !dir) {
    auto nl = gi->find('\n', i);
    if (nl == std::string::npos) nl = gi->size();
    std::string_view line = std::string_view(*gi).substr(i, nl - i);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = platform::trim_unicode_space(line);
    i = nl + 1;
    if (line.empty() || line.starts_with('!') || line.starts_with('#') ||
        line.find('*') != std::string_view::npos) {
      continue;
    }
    if (line.ends_with('/')) dir = std::string(line);
  }
  if (!dir) return std::nullopt;
  std::string note = fmt::format(
      "A draft belongs in the project's own hidden directory (`{}`): a write there is inside the "
      "work and needs no permission.",
      *dir);
  std::string_view s = platform::trim_unicode_space(segs[*s_index]);
  if (s.find('*') != std::string_view::npos) return note;
  std::string text = fmt::format("{}({})", rule_tool_name(call.tool), s);
  auto rule = parse_permission_rule(text, RuleScope::Project);
  if (!rule || rule_runs_foreign_code(*rule) || rule_is_broad(*rule)) return note;
  if (rule->pattern.starts_with('/') || rule->pattern.starts_with('\\') ||
      rule->pattern.starts_with('~')) {
    return note;
  }
  if (!match_permission_rule(rule->pattern, s, s, state.project_root)) return note;
  return fmt::format(
      "A draft belongs in the project's own hidden directory (`{}`): a write there is inside the "
      "work and needs no permission. To allow this exact write outside it, the rule `{}` in your "
      "own {}, in this project's section.",
      *dir, rule->text, personal_rules_label(state));
}

}  // namespace vx::core::permit
