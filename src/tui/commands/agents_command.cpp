// The numbers here are those of the rows under the input and of the crew's notes to the
// model: a subagent's place in the session's list, counted from 1 including dropped entries.
#include "tui/commands/agents_command.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "core/crew/crew.h"
#include "core/lang/lang.h"
#include "platform/text/strings.h"
#include "platform/text/text.h"
#include "platform/text/unicode_space.h"
#include "tui/agents/subagent_window.h"
#include "tui/app/state.h"
#include "tui/commands/service_commands.h"
#include "tui/term/fold.h"
#include "tui/text/pager.h"
#include "tui/transcript/rows.h"

namespace vx::tui {

namespace {

constexpr std::uint8_t kPagerSubagents = 3;

constexpr std::string_view kUsage =
    "`/agents` \xE2\x80\x94 the list \xC2\xB7 `/agents N` \xE2\x80\x94 one subagent \xC2\xB7 "
    "`/agents N tell WORDS` \xE2\x80\x94 a letter to a running one \xC2\xB7 `/agents stop [N]` "
    "\xC2\xB7 `/agents lanes N` (1-8) \xC2\xB7 `/agents minutes N` (1-120)";

// The first word and the trimmed rest.
std::pair<std::string_view, std::string_view> first_word(std::string_view text) {
  text = platform::trim_unicode_space(text);
  size_t end = 0;
  while (end < text.size() && platform::unicode_space_at(text.substr(end)) == 0) ++end;
  return {text.substr(0, end), platform::trim_unicode_space(text.substr(end))};
}

std::string numbered(std::string_view head, uint64_t number, std::string_view tail) {
  std::string text(head);
  push_decimal(number, text);
  text += tail;
  return text;
}

std::string list_text(const App& app) {
  const SubagentList& list = app.session.status_facts.subagents;
  if (list.entries.empty())
    return std::string(core::translate("this session has no subagents yet"));
  std::string text(core::translate(
      "the subagents of this session \xE2\x80\x94 /agents N opens one, /agents N tell WORDS "
      "writes to it, /agents stop N stops it"));
  static constexpr std::string_view kStates[] = {"running", "stopping", "finished", "failed",
                                                 "stopped"};
  for (size_t i = 0; i < list.entries.size(); ++i) {
    const SubagentEntry& s = list.entries[i];
    text += numbered("\n  ", list.dropped + i + 1, " \xC2\xB7 ");
    text += s.type;
    if (!s.description.empty()) text += " \xC2\xB7 " + s.description;
    text += " \xC2\xB7 ";
    text += core::translate(kStates[std::min<size_t>(s.state, 4)]);
    if (s.state < 2 && s.background && s.type != "advisor")
      text += core::translate(" in the background");
  }
  return text;
}

// The types the model may start with the task tool, each with what it is for.
std::string subagent_types_text(const App& app) {
  const std::vector<core::AgentType>& types = app.workflows.runs.control.agent_types;
  if (types.empty())
    return std::string(core::translate("there are no subagents: the tasks go on their own"));
  std::string text(
      core::translate("the subagent types (the model calls them, with the task tool):"));
  for (const core::AgentType& t : types) {
    text += "\n  ";
    platform::push_terminal_safe(t.name, text);
    if (t.description.empty()) continue;
    text += " \xE2\x80\x94 ";
    platform::push_terminal_safe(t.description, text);
  }
  return text;
}

CommandOutcome tell(App& app, uint64_t number, std::string_view words) {
  if (!app.agents.crew) {
    push_notice(app, core::translate("this session cannot write to a subagent"));
    return OutDone{};
  }
  SubagentEntry* s = subagent_by_number(app, number);
  if (s == nullptr || s->state >= 2 || s->type == "advisor") {
    push_notice(app,
                fmt::format(fmt::runtime(core::translate(
                                "subagent {} is not running: a letter reaches only a running one")),
                            number));
    return OutDone{};
  }
  core::queue_letter_for_subagent(*app.agents.crew, s->id, std::string(words));
  push_notice(app, fmt::format(fmt::runtime(core::translate(
                                   "a letter to subagent {}: it reads it after its current step")),
                               number));
  return OutDone{};
}

// The person asked it to stop: it is stopping until its end comes.
void mark_stopping(App& app, SubagentEntry& s) {
  core::mark_subagent_stopped(*app.agents.crew, s.id);
  s.state = 1;
  refresh_subagent_window(app, s.id, app.screen.clock.value_or(platform::MonoTime{}));
}

// Whether the entry of `number` can still be stopped: listed, not ended or
// already asked to stop, and not the advisor, which is not the model's to lose.
SubagentEntry* stoppable(App& app, uint64_t number) {
  SubagentEntry* s = subagent_by_number(app, number);
  return s != nullptr && s->state == 0 && s->type != "advisor" ? s : nullptr;
}

CommandOutcome stop(App& app, std::string_view which) {
  if (!app.agents.crew) {
    push_notice(
        app, core::translate("this session cannot stop a subagent alone: Ctrl+C stops the turn"));
    return OutDone{};
  }
  std::vector<uint64_t> candidates;
  if (!which.empty()) {
    const std::optional<uint64_t> number = platform::parse_plus_decimal(which);
    if (!number) {
      push_notice(app, core::translate(kUsage));
      return OutDone{};
    }
    candidates.push_back(*number);
  } else {
    const SubagentList& list = app.session.status_facts.subagents;
    for (uint64_t n = 1; n <= list.dropped + list.entries.size(); ++n) candidates.push_back(n);
  }
  std::vector<uint64_t> marked;
  for (const uint64_t n : candidates)
    if (SubagentEntry* s = stoppable(app, n)) {
      mark_stopping(app, *s);
      marked.push_back(n);
    }
  if (marked.size() == 1) {
    push_notice(app, fmt::format(fmt::runtime(core::translate(
                                     "stopping subagent {}: the model hears that you stopped it")),
                                 marked[0]));
  } else if (!marked.empty()) {
    push_notice(app,
                fmt::format(fmt::runtime(core::translate(
                                "stopping {} subagents: the model hears that you stopped them")),
                            marked.size()));
  } else if (!which.empty()) {
    // The number as typed, "+7" as well: the person finds their own words.
    push_notice(app,
                fmt::format(fmt::runtime(core::translate("subagent {} is not running")), which));
  } else {
    push_notice(app, core::translate("no subagent is running"));
  }
  return OutDone{};
}

}  // namespace

CommandOutcome agents_command(App& app, std::string_view args) {
  const auto [word, rest] = first_word(args);
  if (word.empty()) {
    open_pager(app.text.pager, kPagerSubagents, "subagents",
               list_text(app) + "\n\n" + subagent_types_text(app));
    return OutDone{};
  }
  const bool one_more_word = !rest.empty() && first_word(rest).second.empty();
  if (word == "stop" && (rest.empty() || one_more_word)) return stop(app, rest);
  if ((word == "lanes" || word == "minutes") && one_more_word)
    if (std::optional<CommandOutcome> limit = agents_limit_command(app, args))
      return std::move(*limit);
  if (const std::optional<uint64_t> number = platform::parse_plus_decimal(word)) {
    const auto [verb, words] = first_word(rest);
    if (verb == "tell" && !words.empty()) return tell(app, *number, words);
    if (verb.empty()) {
      subagent_window_text(app, *number, app.screen.clock.value_or(platform::MonoTime{}));
      return OutDone{};
    }
  }
  push_notice(app, core::translate(kUsage));
  return OutDone{};
}

bool let_subagents_go(App& app, platform::MonoTime now) {
  if (!app.agents.crew || app.turn.run_state != RunState::Working) return false;
  const auto& entries = app.session.status_facts.subagents.entries;
  const bool running = std::any_of(entries.begin(), entries.end(), [](const SubagentEntry& s) {
    return s.state < 2 && !s.background;
  });
  if (!running) return false;
  app.agents.crew->let_go.store(true);
  show_flash(app, core::translate("the subagents go on in the background \xC2\xB7 /agents"), now);
  return true;
}

}  // namespace vx::tui
