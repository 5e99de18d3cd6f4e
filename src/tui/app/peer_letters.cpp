// Letters from other sessions as the interface meets them.
#include "tui/app/peer_letters.h"

#include <fmt/format.h>

#include "core/peer/record.h"
#include "core/peer_tools.h"
#include "platform/clock.h"
#include "platform/unicode_space.h"
#include "tui/app/peer_gate.h"
#include "tui/app/rows.h"
#include "tui/app/state.h"
#include "tui/app/submit.h"

namespace vx::tui {

namespace {

// Any input of the person since the row was counted starts a new row; /peers
// itself shows the row as it stands.
void settle_row(App& app) {
  if (app.peer_turns_mark != app.last_input) {
    app.peer_turns_in_row = 0;
    app.peer_turns_mark = app.last_input;
    if (app.peers) app.peers->cap_told = false;
  }
}

bool inbox_empty(core::PeerInbox& inbox) {
  std::lock_guard lock(inbox.mu);
  return inbox.mail.empty() && inbox.letters.empty();
}

// Starts a turn for the letters in the inbox when the session waits for
// nothing else.
AppAction start_letter_turn(App& app, platform::MonoTime now) {
  if (!app.peers || !app.peers->inbox || inbox_empty(*app.peers->inbox)) return ActNothing{};
  if (app.run_state != RunState::Idle || !app.queue.empty() || app.consent || app.question)
    return ActNothing{};  // a running turn takes them between its steps
  settle_row(app);
  if (auto refusal = peer_turn_refusal(app.peer_turns_limit, app.peer_turns_in_row)) {
    if (!app.peers->cap_told)
      push_notice(app, "peers: letters wait for your message \xE2\x80\x94 " + *refusal);
    app.peers->cap_told = true;
    return ActNothing{};
  }
  ++app.peer_turns_in_row;
  return ActStartTurn{begin_turn_state(app, std::string(), {}, now)};
}

std::uint32_t turn_limit(const App& app) { return app.peer_turns_limit.value_or(kDefaultPeerTurns); }

}  // namespace

void queue_peer_letter(core::PeerInbox& inbox, const core::IncomingLetter& letter) {
  std::lock_guard lock(inbox.mu);
  inbox.mail.push_back({letter.letter.id, letter.path.string(), letter.framed});
}

AppAction on_peer_letters(App& app, const PeerLetters& letters, platform::MonoTime now) {
  if (letters.held > 0)
    push_notice(app, fmt::format("peers: {} held for you: {} runs in a stricter mode than this "
                                 "session \xE2\x80\x94 `/peers let` takes {} in, `/peers rm` "
                                 "drops {}",
                                 letters.held == 1 ? "a letter is" : fmt::format("{} letters are", letters.held),
                                 letters.held == 1 ? "its sender" : "their senders",
                                 letters.held == 1 ? "it" : "them", letters.held == 1 ? "it" : "them"));
  return start_letter_turn(app, now);
}

KeyOutcome peers_command(App& app, std::string_view word, std::string_view args,
                         platform::MonoTime now) {
  PeerLink& link = *app.peers;
  if (word == "send") {
    // The person's own letter goes the road of the model's send_message.
    const std::string_view trimmed = platform::trim_unicode_space(args);
    const size_t gap = trimmed.find_first_of(" \t");
    const std::string_view to = trimmed.substr(0, gap);
    const std::string_view text =
        gap == std::string_view::npos ? std::string_view() : platform::trim_unicode_space(trimmed.substr(gap));
    std::string answer;
    if (to.empty()) {
      answer = "not sent: `/send NAME TEXT` \xE2\x80\x94 `/peers` names who runs";
    } else if (auto refused = core::check_letter_text(text)) {
      answer = std::move(*refused);
    } else {
      core::PeersState& state = *link.state;
      std::lock_guard lock(state.mu);
      if (!state.ready()) {
        answer = "not sent: peers are not ready yet in this session";
      } else if (auto recipients = state.resolve_letter_recipient(to); !recipients) {
        answer = std::move(recipients.error());
      } else {
        for (const core::LetterRecipient& r : *recipients) {
          auto sent = state.send_letter_by(r, text, {}, true);
          if (!sent) {
            answer = std::move(sent.error());
            break;
          }
          if (!answer.empty()) answer += '\n';
          answer += *sent;
        }
      }
    }
    push_notice(app, answer, StyleSlot::text);
    return OutDone{};
  }

  const std::string_view sub = platform::trim_unicode_space(args);
  if (sub == "let" || sub == "rm") {
    std::vector<core::IncomingLetter> held;
    {
      std::lock_guard lock(link.mu);
      held.swap(link.held);
    }
    if (held.empty()) {
      push_notice(app, "peers: no letter is held", StyleSlot::text);
      return OutDone{};
    }
    if (sub == "rm") {
      for (const core::IncomingLetter& l : held) core::mark_letter_read(l);
      push_notice(app, fmt::format("peers: {} held letter{} dropped", held.size(),
                                   held.size() == 1 ? "" : "s"),
                  StyleSlot::text);
      return OutDone{};
    }
    for (const core::IncomingLetter& l : held) queue_peer_letter(*link.inbox, l);
    push_notice(app, fmt::format("peers: {} letter{} let in", held.size(), held.size() == 1 ? "" : "s"),
                StyleSlot::text);
    // Letting letters in is the person's own word: the row starts again.
    app.peer_turns_in_row = 0;
    link.cap_told = false;
    AppAction a = start_letter_turn(app, now);
    if (auto* start = std::get_if<ActStartTurn>(&a)) return OutSubmit{std::move(start->request)};
    return OutDone{};
  }
  if (!sub.empty()) {
    push_notice(app, fmt::format("peers: no `/peers {}` here \xE2\x80\x94 `/peers`, `/peers let`, `/peers rm`", sub),
                StyleSlot::text);
    return OutDone{};
  }
  core::ToolOutput listing =
      core::answer_list_agents(*link.state, static_cast<int64_t>(core::peer_now_ms()));
  std::string text = listing.text;
  text += fmt::format("\npeer turns in a row without you: {} of {}", app.peer_turns_in_row,
                      turn_limit(app));
  {
    std::lock_guard lock(link.mu);
    if (!link.held.empty())
      text += fmt::format("\nheld for you: {} \xE2\x80\x94 `/peers let` or `/peers rm`", link.held.size());
  }
  push_notice(app, text, StyleSlot::text);
  return OutDone{};
}

}  // namespace vx::tui
