// The git window's keys: moving over its rows, a file's diff or a commit in
// the text window, staging, a fresh look, and the push behind a confirmation
// that shows its exact command line; and the way back from the text window.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/git/action.h"
#include "platform/clock.h"
#include "tui/app/action.h"
#include "tui/term/input.h"
#include "tui/git/calls.h"

namespace vx::tui {

struct App;
struct GitLink;
struct Pager;
struct ScreenState;

// F7 and `/git`: the status view, with a fresh status and log asked for; a
// notice saying why outside a repository the session looks at.
[[nodiscard]] CommandOutcome open_git_window(App& app);

// `/ship`'s drafted commit or pull request: the status view opens with the
// action's confirmation, whose answer goes back to `/ship`. False outside a
// repository the session looks at.
[[nodiscard]] bool offer_ship_action(App& app, std::string question, core::git::GitAction action);

// The sidebar's pull-request row: the branch's pull request, asked afresh.
[[nodiscard]] CommandOutcome open_pull_request_window(App& app);

// While a comment or reply is being written: Enter posts it, Esc drops it;
// none for other keys, which edit the input line as ever.
[[nodiscard]] KeyOutcome git_composer_keys(App& app, KeyEvent key, platform::MonoTime now);

// The composer's lines above the input box; nothing without one.
void push_git_composer(const GitLink& git, const ScreenState& screen,
                       std::vector<std::string>& rows);

// Whether the git window takes the keys; false outside a repository.
[[nodiscard]] bool git_window_open(const std::shared_ptr<GitLink>& git);

// What a key of the window asks of the rest of the screen: a passing line, a
// note for the model with the person's next message and the words offered on
// the input line (the window closes), a pull request's text or thread in the
// text window (title and text; Esc there comes back), `/ship`'s drafted
// action answered (yes or no), an action the person confirmed (it goes to the
// session's permission check, then runs), the key table, or an empty input
// line for the comment composer just opened.
struct GitKeyOutcome {
  std::optional<std::string> flash;
  std::optional<std::pair<std::string, std::string>> model_note;
  std::optional<std::pair<std::string, std::string>> text;
  std::optional<std::pair<bool, core::git::GitAction>> ship_answer;
  std::optional<core::git::GitAction> run;
  bool key_table = false;
  bool composer_opened = false;
  void say(std::string line) { flash = std::move(line); }
};

// One key of the open window; every key is taken.
[[nodiscard]] GitKeyOutcome git_window_keys(GitLink& git, KeyEvent key);

}  // namespace vx::tui
