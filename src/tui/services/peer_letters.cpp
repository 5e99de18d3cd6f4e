// Letters from other sessions as the interface meets them.
#include "tui/services/peer_letters.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/goal/goal.h"
#include "core/lang/lang.h"
#include "core/peer/peers.h"
#include "core/peer/record.h"
#include "core/peer/state.h"
#include "core/peer/tools.h"
#include "platform/clock.h"
#include "platform/text/text.h"
#include "platform/text/unicode_space.h"
#include "tui/app/state.h"
#include "tui/host/errand.h"
#include "tui/input/calls.h"
#include "tui/services/peer_gate.h"
#include "tui/term/fold.h"
#include "tui/transcript/rows.h"

namespace vx::tui {

namespace {

// Any input of the person since the row was counted starts a new row; /peers
// itself shows the row as it stands.
void settle_row(App& app) {
  if (app.services.peer_turns_mark != app.line.last_input) {
    app.services.peer_turns_in_row = 0;
    app.services.peer_turns_mark = app.line.last_input;
    if (app.services.peers) app.services.peers->cap_told = false;
  }
}

// Starts a turn for the letters in the inbox when the session waits for
// nothing else.
// A turn of the letters alone, unless something stands in the way: a reason
// the letters are held (none for the letters the person let in).
AppAction start_letter_turn(App& app, platform::MonoTime now,
                            std::optional<std::string_view> held) {
  if (!app.services.peers || !app.services.peers->inbox ||
      !app.services.peers->inbox->letters_wait())
    return ActNothing{};
  if (app.turn.run_state != RunState::Idle || !app.turn.queue.empty() || app.prompts.consent ||
      app.prompts.question)
    return ActNothing{};  // a running turn takes them between its steps
  settle_row(app);
  if (held) {
    if (!held->empty() && !app.services.peers->cap_told)
      push_notice(app, "peers: letters wait for your message \xE2\x80\x94 " +
                           std::string(core::translate(*held)));
    app.services.peers->cap_told = true;
    return ActNothing{};
  }
  if (auto refusal =
          peer_turn_refusal(app.services.peer_turns_limit, app.services.peer_turns_in_row)) {
    if (!app.services.peers->cap_told)
      push_notice(app, "peers: letters wait for your message \xE2\x80\x94 " + *refusal);
    app.services.peers->cap_told = true;
    return ActNothing{};
  }
  ++app.services.peer_turns_in_row;
  return ActStartTurn{begin_turn_state(app, std::string(), {}, now)};
}

std::uint32_t turn_limit(const App& app) {
  return app.services.peer_turns_limit.value_or(kDefaultPeerTurns);
}

// The errand goes to a thread of its own; without a channel (tests), or when
// no thread starts, it runs here.
void start_peer_errand(App& app, PeerErrand errand) {
  std::shared_ptr<core::PeersState> state = app.services.peers->state;
  std::shared_ptr<platform::Channel<UiEvent>> ui = app.services.peers->ui;
  if (ui) {
    auto started = spawn_errand_body(
        [state, ui, errand]() { (void)ui->send(run_peer_errand(*state, errand)); });
    if (started) return;
    push_notice(app, started.error(), StyleSlot::error);
    return;
  }
  apply_peer_errand(app, run_peer_errand(*state, errand));
}

}  // namespace

void queue_peer_letter(core::PeerInbox& inbox, const core::IncomingLetter& letter) {
  std::lock_guard lock(inbox.mu);
  inbox.mail.push_back({letter.letter.id, letter.path.string(), letter.framed, letter.letter.at});
}

Correspondent& note_correspondent(std::vector<Correspondent>& list, std::string_view sid,
                                  std::string_view name) {
  std::string safe;
  platform::push_terminal_safe(name, safe);
  Correspondent* found = nullptr;
  // A session that took another name is still found by its sid.
  if (!sid.empty())
    for (Correspondent& c : list)
      if (std::find(c.sids.begin(), c.sids.end(), sid) != c.sids.end()) found = &c;
  if (!found)
    for (Correspondent& c : list)
      if (c.name == safe) found = &c;
  if (!found) found = &list.emplace_back();
  if (found->name != safe) found->name = std::move(safe);
  if (!sid.empty() && std::find(found->sids.begin(), found->sids.end(), sid) == found->sids.end())
    found->sids.emplace_back(sid);
  return *found;
}

std::string letter_header_row(App& app, const core::Letter& letter, std::string_view status,
                              StyleSlot slot) {
  std::string row = app.screen.theme.style(StyleSlot::peer);
  row += "\xE2\x97\x86 peer ";
  platform::push_terminal_safe(letter.from, row);
  if (letter.by_person) row += core::translate(" (its person)");
  row += app.screen.theme.reset;
  row += " \xC2\xB7 ";
  std::string line;
  platform::push_terminal_safe(
      platform::trim_unicode_space(core::first_line(platform::trim_unicode_space(letter.text))),
      line);
  (void)push_fitted(line, 160, row);
  if (!status.empty()) {
    row += app.screen.theme.style(slot);
    platform::push_terminal_safe(core::translate(status), row);
    row += app.screen.theme.reset;
  }
  app.transcript.pending_rows.push_back(row);
  app.transcript.answer_last = false;
  app.transcript.separate_next = true;
  return row;
}

AppAction on_peer_letters(App& app, const PeerLetters& letters, platform::MonoTime now,
                          std::optional<std::string_view> held) {
  if (app.services.peers) {
    for (const core::Letter& l : letters.fresh) {
      ++note_correspondent(app.services.peers->correspondents, l.sid, l.from).letters_received;
      (void)letter_header_row(app, l, {}, StyleSlot::dim);
    }
    for (const core::Letter& l : letters.fresh_off) {
      ++note_correspondent(app.services.peers->correspondents, l.sid, l.from).letters_received;
      (void)letter_header_row(
          app, l, " \xE2\x80\x94 held: peers are off \xC2\xB7 `/peers let` or `/peers rm`",
          StyleSlot::error);
    }
    for (const core::Letter& l : letters.fresh_held) {
      ++note_correspondent(app.services.peers->correspondents, l.sid, l.from).letters_received;
      (void)letter_header_row(app, l,
                              " \xE2\x80\x94 held for you \xC2\xB7 `/peers let` or `/peers rm`",
                              StyleSlot::error);
    }
  }
  if (letters.held > 0)
    push_notice(
        app,
        fmt::format("peers: {} held for you: {} in a stricter mode than this "
                    "session \xE2\x80\x94 `/peers let` takes {} in, `/peers rm` "
                    "drops {}",
                    letters.held == 1 ? "a letter is" : fmt::format("{} letters are", letters.held),
                    letters.held == 1 ? "its sender runs" : "their senders run",
                    letters.held == 1 ? "it" : "them", letters.held == 1 ? "it" : "them"));
  return start_letter_turn(app, now, held);
}

std::optional<bool> peers_switch_word(std::string_view args) {
  const std::string_view trimmed = platform::trim_unicode_space(args);
  const std::string_view first = trimmed.substr(0, trimmed.find_first_of(" \t"));
  if (first == "on") return true;
  if (first == "off") return false;
  return std::nullopt;
}

CommandOutcome peers_off_command(App& app, std::string_view word, std::string_view args) {
  const std::string_view trimmed = platform::trim_unicode_space(args);
  if (word == "send") {
    if (trimmed.find_first_of(" \t") == std::string_view::npos) {
      push_notice(app, core::translate("`/send NAME TEXT` — `/peers` names who runs"),
                  StyleSlot::text);
    } else {
      push_notice(app,
                  core::translate("peers are off in this session: `/peers on`, then a new session"),
                  StyleSlot::text);
    }
    return OutDone{};
  }
  if (!trimmed.empty()) {
    push_notice(app,
                core::translate("peers are off in this session: `/peers on` writes the key, and "
                                "the next session has them"),
                StyleSlot::text);
    return OutDone{};
  }
  // A session with peers off neither registers nor reads the others' records, so it has no
  // peer to list; and no letter wakes it, so only a ceiling of 0 has a line to say.
  std::string text =
      "peers · this session is not registered yet · off: letters are held, and "
      "the next session has none";
  if (app.services.peer_turns_limit == 0u)
    text += "\na letter never starts a turn by itself (peer_turns = 0)";
  text += "\n`/send NAME TEXT` writes as this session · `/peers name NAME` · `/peers on|off`";
  push_notice(app, core::translate(text), StyleSlot::text);
  return OutDone{};
}

namespace {

// " · sent N · received N · N unread in its box", each part only when not 0.
void append_letter_counts(std::string& text, const Correspondent* c, std::uint32_t unread) {
  if (c && c->letters_sent) text += fmt::format(" · sent {}", c->letters_sent);
  if (c && c->letters_received) text += fmt::format(" · received {}", c->letters_received);
  if (unread) text += fmt::format(" · {} unread in its box", unread);
}

const Correspondent* correspondent_of(const std::vector<Correspondent>& list,
                                      const core::PeerRecord& p) {
  for (const Correspondent& c : list)
    if (std::find(c.sids.begin(), c.sids.end(), p.sid) != c.sids.end()) return &c;
  for (const Correspondent& c : list)
    if (c.name == p.name) return &c;
  return nullptr;
}

std::string_view after_dash(std::string_view sid) {
  const std::size_t dash = sid.find('-');
  return dash == std::string_view::npos ? sid : sid.substr(dash + 1);
}

// Bare `/peers` with peers on: this session, every live peer with its letters, the
// sessions only letters know of, what waits here, and how far letters may carry it.
std::string peers_notice(App& app) {
  PeerLink& link = *app.services.peers;
  std::string text;
  std::vector<core::PeerRecord> live;
  {
    std::lock_guard lock(link.state->mu);
    if (link.state->ready())
      text = "peers · this session is «" + link.state->own().name + "»";
    else
      text = "peers · this session is not registered yet";
    if (app.settings.session.peers == false)
      text += " · off: letters are held, and the next session has none";
    live = link.state->list_live_peers();
    const std::string own_ver = link.state->own().ver;
    const std::int64_t now_ms = static_cast<std::int64_t>(core::peer_now_ms());
    for (const core::PeerRecord& p : live) {
      text += "\n  " + p.name + "  " + std::string(core::peer_state_word(p.state)) + " " +
              platform::age_text(now_ms, p.since) + "  " + p.cwd;
      if (!p.branch.empty()) text += ", " + p.branch;
      if (!p.host.empty()) text += " · on " + p.host;
      if (!p.model.empty()) text += " · " + p.model;
      text += " · #" + std::string(after_dash(p.sid));
      if (!p.ver.empty() && p.ver != own_ver) text += " · " + p.ver;
      append_letter_counts(text, correspondent_of(link.correspondents, p), p.unread);
      if (!p.doing.empty()) text += "\n    " + p.doing;
    }
  }
  if (live.empty()) text += "\n  no other agent session is running on this machine";
  for (const Correspondent& c : link.correspondents) {
    const bool running = std::any_of(live.begin(), live.end(), [&](const core::PeerRecord& p) {
      return correspondent_of(link.correspondents, p) == &c;
    });
    if (running) continue;
    text += "\n  " + c.name + "  not running";
    append_letter_counts(text, &c, 0);
  }
  std::size_t waiting = 0;
  {
    std::lock_guard lock(link.inbox->mu);
    waiting = link.inbox->letters.size() + link.inbox->mail.size();
  }
  std::size_t held = 0;
  {
    std::lock_guard lock(link.mu);
    held = link.held.size();
  }
  if (waiting) text += fmt::format("\n⊠ {} waiting for this session's next turn", waiting);
  if (held)
    text += fmt::format("\n⊠ {} held for you · `/peers let` lets them in, `/peers rm` drops them",
                        held);
  // An unset `peer_turns` still has the gate's own ceiling, so the count is said against it.
  if (app.services.peer_turns_limit == 0u) {
    text += "\na letter never starts a turn by itself (peer_turns = 0)";
  } else if (app.services.peer_turns_in_row > 0) {
    text += fmt::format("\npeer turns in a row without you: {} of {}",
                        app.services.peer_turns_in_row, turn_limit(app));
  }
  text += "\n`/send NAME TEXT` writes as this session · `/peers name NAME` · `/peers on|off`";
  return text;
}

}  // namespace

KeyOutcome peers_command(App& app, std::string_view word, std::string_view args,
                         platform::MonoTime now) {
  PeerLink& link = *app.services.peers;
  if (word == "send") {
    const std::string_view trimmed = platform::trim_unicode_space(args);
    const size_t gap = trimmed.find_first_of(" \t");
    PeerErrand errand;
    errand.to = std::string(trimmed.substr(0, gap));
    if (gap != std::string_view::npos) errand.text = std::string(trimmed.substr(gap));
    if (gap == std::string_view::npos) {
      push_notice(app, core::translate("`/send NAME TEXT` — `/peers` names who runs"),
                  StyleSlot::text);
      return OutDone{};
    }
    start_peer_errand(app, std::move(errand));
    return OutDone{};
  }
  const std::string_view sub = platform::trim_unicode_space(args);
  if (sub == "rm" || sub == "drop") {
    // Held letters first, then those waiting for the next turn: all go unread.
    std::vector<core::IncomingLetter> held;
    {
      std::lock_guard lock(link.mu);
      held.swap(link.held);
    }
    std::vector<core::PeerLetter> mail;
    std::size_t framed = 0;
    {
      std::lock_guard lock(link.inbox->mu);
      mail.swap(link.inbox->mail);
      framed = link.inbox->letters.size();
      link.inbox->letters.clear();
    }
    for (const core::IncomingLetter& l : held) core::mark_letter_read(l);
    for (const core::PeerLetter& l : mail) (void)core::move_letter_to_cur(l);
    push_notice(app,
                fmt::format(fmt::runtime(core::translate("⊠ {} dropped unread")),
                            held.size() + mail.size() + framed),
                StyleSlot::text);
    return OutDone{};
  }
  if (sub == "let") {
    std::vector<core::IncomingLetter> held;
    {
      std::lock_guard lock(link.mu);
      held.swap(link.held);
    }
    for (const core::IncomingLetter& l : held) queue_peer_letter(*link.inbox, l);
    // The count is of every letter now waiting for the turn, those let in
    // before included: nothing held still answers, with what waits.
    std::size_t waiting = 0;
    {
      std::lock_guard lock(link.inbox->mu);
      waiting = link.inbox->letters.size() + link.inbox->mail.size();
    }
    push_notice(app, fmt::format(fmt::runtime(core::translate("⊠ {} let in")), waiting),
                StyleSlot::text);
    // Letting letters in is the person's own word: the row starts again.
    app.services.peer_turns_in_row = 0;
    link.cap_told = false;
    AppAction a = start_letter_turn(app, now, std::nullopt);
    if (auto* start = std::get_if<ActStartTurn>(&a)) return OutSubmit{std::move(start->request)};
    return OutDone{};
  }
  if (sub == "name" || sub.starts_with("name ") || sub.starts_with("name\t")) {
    PeerErrand errand;
    errand.kind = PeerErrand::Kind::Name;
    errand.text = std::string(platform::trim_unicode_space(sub.substr(4)));
    start_peer_errand(app, std::move(errand));
    return OutDone{};
  }
  if (!sub.empty()) {
    push_notice(
        app,
        "`/peers` \xC2\xB7 `/peers let|rm` \xC2\xB7 `/peers name NAME` \xC2\xB7 `/peers on|off`",
        StyleSlot::text);
    return OutDone{};
  }
  push_notice(app, peers_notice(app), StyleSlot::text);
  return OutDone{};
}

PeerErrandDone run_peer_errand(core::PeersState& state, const PeerErrand& errand) {
  PeerErrandDone done;
  auto refuse = [&](std::string why) {
    done.refused = true;
    done.text = "\xE2\x8A\xA0 " + why;
    return done;
  };
  if (errand.kind == PeerErrand::Kind::Name) {
    auto named = core::name_session(state, errand.text);
    if (!named) return refuse(std::move(named.error()));
    done.text = std::move(*named);
    return done;
  }
  // The person's own letter goes the road of the model's send_message.
  const std::string_view text = platform::trim_unicode_space(errand.text);
  if (auto refused = core::check_letter_text(text)) return refuse(std::move(*refused));
  std::string answer;
  std::lock_guard lock(state.mu);
  if (!state.ready()) return refuse("not sent: peers are not ready yet in this session");
  auto recipients = state.resolve_letter_recipient(platform::trim_unicode_space(errand.to));
  if (!recipients) return refuse(std::move(recipients.error()));
  for (const core::LetterRecipient& r : *recipients) {
    auto sent = state.send_letter_by(r, text, {}, true);
    if (!sent) return refuse(std::move(sent.error()));
    if (!answer.empty()) answer += '\n';
    answer += *sent;
    done.sent_to.emplace_back(r.sid, r.name);
  }
  done.text = "\xE2\x8A\xA0 \xE2\x86\x92 " + answer;
  return done;
}

void apply_peer_errand(App& app, const PeerErrandDone& done) {
  if (app.services.peers)
    for (const auto& [sid, name] : done.sent_to)
      ++note_correspondent(app.services.peers->correspondents, sid, name).letters_sent;
  push_notice(app, done.text, done.refused ? StyleSlot::error : StyleSlot::text);
}

}  // namespace vx::tui
