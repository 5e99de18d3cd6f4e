#include "tui/input/suggest.h"

#include <algorithm>

#include "core/lang/lang.h"
#include "platform/text/text.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"
#include "tui/services/context_blocks.h"
#include "tui/main/follow_ups.h"
#include "tui/input/menu.h"
#include "tui/transcript/rows.h"
#include "tui/main/status.h"
#include "tui/input/text_field.h"

namespace vx::tui {
namespace {

constexpr std::size_t kEarlierMost = 12;
constexpr std::size_t kTitleChars = 60;
constexpr std::size_t kShortestAsked = 3;  // characters of the trimmed line

const std::string* suggester_model(const App& app) {
  const auto& m = app.settings.session.suggestions;
  return m && !m->empty() ? &*m : nullptr;
}

bool shows_colours(const App& app) {
  return !app.screen.theme.reset.empty();
}

bool leads_into(std::string_view whole, std::string_view input) {
  return whole.size() > input.size() && whole.starts_with(input);
}

// The whole line the grey tail completes: the newest earlier request of one
// line that the typed text begins, else the suggester's guess; for an empty
// line only a guess made for an empty line. Earlier requests come first, so
// a tail shown while typing stays as the line grows into it.
std::string_view hint_whole(const App& app) {
  const std::string_view input = app.line.input;
  const SuggestState& s = app.line.suggest;
  if (input.empty()) return s.for_empty ? std::string_view(s.whole) : std::string_view();
  const auto& h = app.line.request_history;
  for (auto it = h.rbegin(); it != h.rend(); ++it)
    if (leads_into(*it, input) && it->find('\n') == std::string::npos) return *it;
  if (leads_into(s.whole, input)) return s.whole;
  return {};
}

bool at_line_end(const App& app) {
  return app.line.cursor == app.line.input.size();
}

// Sends one request, making the thread first when there is none for the
// model. A thread that cannot be made or is gone is not asked again for that
// model: its sentence is shown once.
void send_request(App& app, SuggestRequest request) {
  SuggestState& s = app.line.suggest;
  if (s.sender && s.sender_model != request.model) s.sender.reset();
  if (!s.sender) {
    auto made = s.factory(request.model);
    if (!made) {
      s.gone = true;
      s.sender_model = request.model;
      push_notice(app, made.error());  // in the interface language already
      return;
    }
    s.sender = std::move(*made);
    s.sender_model = request.model;
  }
  s.asked_for = request.typed;
  if (!s.sender.send(std::move(request))) {
    s.sender.reset();
    s.gone = true;
  }
}

SuggestRequest new_request(App& app, std::string typed) {
  SuggestRequest r;
  r.number = ++app.line.suggest.number;
  r.model = *suggester_model(app);
  r.effort = app.settings.session.suggestions_effort;
  r.typed = std::move(typed);
  const auto& h = app.line.request_history;
  const std::size_t from = h.size() > kEarlierMost ? h.size() - kEarlierMost : 0;
  r.earlier.assign(h.begin() + static_cast<std::ptrdiff_t>(from), h.end());
  r.recent = recent_talk_recap(app);
  r.aim = work_state_text(app);
  r.last_task = turn_state_text(app);
  return r;
}

}  // namespace

bool suggestion_request_due(const App& app) {
  if (!suggester_model(app) || !shows_colours(app) || app.accounts.window.open || app.prompts.consent ||
      app.prompts.question || menu_shows_rows(app) || !at_line_end(app) || !app.line.pastes.empty())
    return false;
  if (app.line.suggest.forced) return true;
  return char_count(platform::trim_unicode_space(app.line.input)) >= kShortestAsked &&
         hint_suffix(app).empty() && app.line.input != app.line.suggest.asked_for;
}

std::string_view hint_suffix(const App& app) {
  if (!shows_colours(app) || menu_shows_rows(app) || !at_line_end(app)) return {};
  const std::string_view whole = hint_whole(app);
  return app.line.input.empty() ? whole
                                : whole.substr(std::min(whole.size(), app.line.input.size()));
}

std::optional<platform::MonoTime> suggestion_wakeup(const App& app) {
  return app.line.suggest.gone ? std::nullopt : app.line.suggest.pause_deadline;
}

void request_suggestions(App& app, platform::MonoTime now) {
  SuggestState& s = app.line.suggest;
  if (!s.factory) return;
  if (app.line.input != s.seen_input || app.line.cursor != s.seen_cursor) {
    s.seen_input = app.line.input;
    s.seen_cursor = app.line.cursor;
    if (suggestion_request_due(app))
      s.pause_deadline = now + kSuggestPause;
    else
      s.pause_deadline.reset();
  }
  const std::string* model = suggester_model(app);
  if (s.gone && (!model || *model == s.sender_model)) {
    s.after_turn = s.forced = false;
    s.pause_deadline.reset();
    return;
  }
  s.gone = false;
  if (s.after_turn) {
    s.after_turn = false;
    if (!model) return;
    SuggestRequest r = new_request(app, std::string());
    r.want_title = app.session.session_title.empty();
    send_request(app, std::move(r));
    return;
  }
  if (s.forced) {
    s.pause_deadline.reset();
    const bool due = app.line.input == s.forced_for && suggestion_request_due(app);
    s.forced = false;
    if (due) send_request(app, new_request(app, app.line.input));
    return;
  }
  if (s.pause_deadline && *s.pause_deadline <= now) {
    s.pause_deadline.reset();
    if (suggestion_request_due(app)) send_request(app, new_request(app, app.line.input));
  }
}

void take_suggestion_answer(App& app, std::uint32_t number, std::string_view answer) {
  SuggestState& s = app.line.suggest;
  if (number != s.number) return;
  if (answer.empty()) return;
  s.whole = s.asked_for;
  s.whole += answer;
  s.for_empty = s.asked_for.empty();
}

void take_session_title(App& app, std::string_view title) {
  if (!app.session.session_title.empty()) return;
  std::string line;
  platform::single_line_prefix(line, platform::trim_unicode_space(title), kTitleChars);
  line = std::string(platform::trim_unicode_space(line));
  if (line.empty() || !platform::is_terminal_safe(line)) return;
  app.session.session_title = std::move(line);
  post_session_title(app);
}

KeyOutcome grey_tail_keys(App& app, const KeyEvent& key) {
  if (key.mods != 0 || (key.kind() != KeyKind::Tab && key.kind() != KeyKind::Right))
    return std::nullopt;
  if (!at_line_end(app)) {
    if (key.kind() == KeyKind::Right) return std::nullopt;  // the editor moves the cursor
  } else if (!hint_suffix(app).empty()) {
    drop_follow_ups(app);
    const bool persons_command = app.line.input.starts_with('/') || app.line.input.starts_with('!');
    const std::string_view whole = hint_whole(app);
    const bool guessed = whole.data() == app.line.suggest.whole.data();
    std::string line(whole);
    // When the model wrote the line, a leading `/` or `!` of its own does not
    // run as a command unless the person edits the line first.
    if (guessed && !persons_command) app.line.model_line = line;
    replace_input_text(app, std::move(line));
    command_menu(app);
    return OutDone{};
  }
  if (!app_is_idle(app) || !suggester_model(app) || !app.line.suggest.factory) return std::nullopt;
  drop_follow_ups(app);
  if (!at_line_end(app)) return OutUnchanged{};
  if (!shows_colours(app)) {
    push_notice(
        app, core::translate("suggestions: the tail is grey, and this terminal shows no colours"));
    return OutDone{};
  }
  app.line.suggest.forced = true;
  app.line.suggest.forced_for = app.line.input;
  return OutDone{};
}

}  // namespace vx::tui
