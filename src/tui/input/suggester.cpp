// Guesses are only worth their wait while the person still looks at the line:
// a short output, a short time limit, and nothing retried.
#include "tui/input/suggester.h"

#include <fmt/format.h>

#include <cstring>

#include "core/accounts/choice.h"
#include "core/lang/lang.h"
#include "core/crew/side_prompt.h"
#include "platform/text/text.h"
#include "platform/thread.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"

namespace vx::tui {
namespace {

constexpr std::string_view kGuessSystem =
    "You guess the next message the person will send to their coding agent. Read the blocks, "
    "then answer with that message alone, on one line: no quotes, no label, no explanation. "
    "When <typed> holds text, the message begins with exactly that text.";
constexpr std::string_view kTitleSystem =
    "You name coding sessions. Read the blocks, then answer with a title of at most six words "
    "for what the session works on: no quotes, no label, no full stop.";
constexpr std::string_view kPrefillLabel = "Next message: ";
constexpr std::uint32_t kGuessOutput = 64, kGuessOutputThinking = 1024;  // tokens
constexpr std::uint32_t kGuessSeconds = 8;
constexpr std::uint32_t kTitleOutput = 32, kTitleOutputThinking = 1024;
constexpr std::uint32_t kTitleSeconds = 20;
constexpr std::size_t kTailMost = 400;  // bytes

using RequestChannel = platform::Channel<SuggestRequest>;

std::string_view first_line(std::string_view s) {
  return s.substr(0, s.find('\n'));
}

// A label the model put before its answer, ASCII case folded.
std::string_view drop_label(std::string_view s, std::string_view label) {
  if (s.size() >= label.size() && platform::eq_ignore_ascii_case(s.substr(0, label.size()), label))
    return platform::trim_unicode_space_start(s.substr(label.size()));
  return s;
}

std::string_view drop_quotes(std::string_view s) {
  for (std::string_view q : {"\"", "'", "`", "**", "*", "\xE2\x80\x9C"}) {
    const std::string_view close = q == "\xE2\x80\x9C" ? "\xE2\x80\x9D" : q;
    if (s.size() >= q.size() + close.size() && s.starts_with(q) && s.ends_with(close))
      return platform::trim_unicode_space(s.substr(q.size(), s.size() - q.size() - close.size()));
  }
  return s;
}

core::SideModelChoice side_choice(const SuggestRequest& r) {
  core::SideModelChoice c;
  const std::string_view choice = r.model;
  c.model = std::string(core::split_choice_model(choice).model);
  c.account = std::string(core::choice_account(choice));
  c.effort = r.effort.value_or(ai::EffortLevel::Off);
  return c;
}

void answer(ai::ModelBackend& backend, const SuggestRequest& r, bool title_wanted,
            const std::weak_ptr<UiEvents>& ui) {
  const core::SideModelChoice choice = side_choice(r);
  const std::string prompt =
      core::next_message_prompt(r.typed, r.earlier, r.recent, r.aim, r.last_task);
  // Only the chat dialect writes a prefilled answer for the model to go on with.
  const bool prefilled = backend.backend_wire() == ai::Wire::ChatCompletions;
  const std::string prefill = std::string(kPrefillLabel) + r.typed;
  auto guess = core::ask_side_model(
      backend, choice, kGuessSystem, prompt, kGuessOutput, kGuessOutputThinking, kGuessSeconds,
      prefilled ? std::optional<std::string_view>(prefill) : std::nullopt);
  // A failed guess is an empty one: the tail stays as it was, and the
  // awaited mark goes.
  std::string tail = guess ? suggestion_tail(*guess, r.typed, prefilled) : std::string();
  if (auto events = ui.lock()) (void)events->send(SuggesterText{r.number, std::move(tail)});
  if (!title_wanted) return;
  auto named =
      core::ask_side_model(backend, choice, kTitleSystem,
                           core::next_message_prompt("", r.earlier, r.recent, r.aim, r.last_task),
                           kTitleOutput, kTitleOutputThinking, kTitleSeconds);
  if (!named) return;
  std::string title = title_from_reply(*named);
  if (title.empty()) return;
  if (auto events = ui.lock()) (void)events->send(SessionTitle{std::move(title)});
}

void suggester_thread(std::shared_ptr<RequestChannel> requests,
                      std::unique_ptr<ai::ModelBackend> backend, std::weak_ptr<UiEvents> ui) {
  while (std::optional<SuggestRequest> r = requests->recv()) {
    bool title_wanted = r->want_title;
    // Requests that waited behind the last answer are stale but for the
    // newest; a title asked by any of them is still wanted.
    while (std::optional<SuggestRequest> newer = requests->try_recv()) {
      title_wanted = title_wanted || newer->want_title;
      r = std::move(newer);
    }
    answer(*backend, *r, title_wanted, ui);
  }
}

}  // namespace

std::string suggestion_tail(std::string_view reply, std::string_view typed, bool prefilled) {
  std::string_view line;
  if (prefilled) {
    line = platform::trim_unicode_space_end(first_line(reply));
    if (typed.empty()) line = platform::trim_unicode_space_start(line);
  } else {
    std::string_view rest = platform::trim_unicode_space_start(reply);
    line = platform::trim_unicode_space(first_line(rest));
    line = drop_quotes(drop_label(line, "next message:"));
    if (!line.starts_with(typed)) return {};
    line.remove_prefix(typed.size());
  }
  line = platform::cut_at_char_boundary(line, kTailMost);
  if (line.empty() || !platform::is_terminal_safe(line)) return {};
  return std::string(line);
}

std::string title_from_reply(std::string_view reply) {
  std::string_view rest = reply;
  std::string_view line;
  while (!rest.empty() && line.empty()) {
    line = platform::trim_unicode_space(first_line(rest));
    const std::size_t nl = rest.find('\n');
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  }
  line = drop_quotes(drop_label(drop_quotes(line), "title:"));
  while (line.ends_with('.')) line.remove_suffix(1);
  return std::string(platform::trim_unicode_space(line));
}

SuggestSenderFactory suggester_factory(std::weak_ptr<UiEvents> ui, SideBackendFactory backend) {
  return [ui = std::move(ui), backend = std::move(backend)](
             const std::string& model) -> std::expected<SuggestSender, std::string> {
    if (!backend) return std::unexpected(std::string("there is no model to ask here"));
    // Opened here, on the interface thread: nothing of the session's set-up
    // is touched once the thread runs.
    auto made = backend(model);
    if (!made)
      return std::unexpected(
          fmt::format(fmt::runtime(core::translate("the suggester {} cannot be asked: {}")), model,
                      made.error()));
    auto requests = std::make_shared<RequestChannel>();
    SuggestSender sender(requests);
    auto thread = platform::Thread::start(
        "vexmoor-suggest", 0, [requests, model = std::move(*made), ui]() mutable {
          suggester_thread(std::move(requests), std::move(model), std::move(ui));
        });
    if (!thread)
      return std::unexpected(
          fmt::format(fmt::runtime(core::translate("the suggester did not start: {}")),
                      std::strerror(thread.error())));
    thread->detach();
    return sender;
  };
}

}  // namespace vx::tui
