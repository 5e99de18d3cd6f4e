// Letters from other sessions as the interface shows them, and the errands
// of /send and /peers name over a real peers root in a temporary directory.
#include "tui/services/peer_letters.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/peer/record.h"
#include "core/peer/state.h"
#include "platform/env.h"
#include "support/temp_home.h"
#include "tui/app/app.h"
#include "tui/app/state.h"
#include "tui/commands/calls.h"
#include "tui/services/peer_host.h"
#include "tui/ultra/auto.h"

namespace vx::tui {
namespace VX_UNITY_ID {

namespace fs = std::filesystem;

const platform::MonoTime t0{std::chrono::seconds(1000)};

App plain_app() {
  platform::PairListEnv lookup(std::vector<platform::EnvPair>{{"NO_COLOR", "1"}});
  AppOptions options;
  options.columns = 140;
  options.rows = 40;
  return new_app(options, lookup);
}

core::PeerRecord live_record(std::string sid, std::string name) {
  core::PeerRecord r;
  r.sid = std::move(sid);
  r.name = std::move(name);
  r.pid = static_cast<uint32_t>(::getpid());
  r.start = core::process_start_us(::getpid());
  r.cwd = "/src/api";
  r.root = "/src/api";
  return r;
}

TEST(PeerCorrespondents, FoundByTheirSidThenByTheirName) {
  std::vector<Correspondent> list;
  note_correspondent(list, "s-1", "api").letters_received++;
  // The same session under a new name: found by its sid, renamed.
  Correspondent& renamed = note_correspondent(list, "s-1", "api-2");
  EXPECT_EQ(&renamed, &list[0]);
  EXPECT_EQ(renamed.name, "api-2");
  EXPECT_EQ(renamed.letters_received, 1u);
  // No sid and a name nobody has: a new one; the name again: the same one,
  // and a sid it brings is kept.
  note_correspondent(list, "", "web");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(list[1].sids.empty());
  note_correspondent(list, "s-9", "web");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].sids, std::vector<std::string>{"s-9"});
  // A name with escapes is kept terminal-safe.
  EXPECT_EQ(note_correspondent(list, "s-3", "x\x1b[2Jy").name.find('\x1b'), std::string::npos);
}

TEST(PeerLetterRows, NameThePersonAndCutTheFirstLine) {
  App app = plain_app();
  struct Case {
    std::string text;
    bool by_person;
    std::string row;
  };
  const std::string long_line(200, 'w');
  const Case cases[] = {
      {"  hello\nsecond line", false, "\xE2\x97\x86 peer api \xC2\xB7 hello"},
      {"from my person", true, "\xE2\x97\x86 peer api (its person) \xC2\xB7 from my person"},
      {long_line, false,
       "\xE2\x97\x86 peer api \xC2\xB7 " + std::string(159, 'w') + "\xE2\x80\xA6"},
      {"bell\x07 and \xE2\x80\xAE"
       "bidi",
       false, "\xE2\x97\x86 peer api \xC2\xB7 bell"},
  };
  for (const Case& c : cases) {
    core::Letter l;
    l.from = "api";
    l.text = c.text;
    l.by_person = c.by_person;
    const std::string row = letter_header_row(app, l, {}, StyleSlot::dim);
    EXPECT_TRUE(row.starts_with(c.row)) << row;
    EXPECT_EQ(row.find('\x07'), std::string::npos);
    EXPECT_EQ(row.find("\xE2\x80\xAE"), std::string::npos);
    EXPECT_EQ(app.transcript.pending_rows.back(), row);
  }
  // A held letter's row says so, and /peers let or rm.
  core::Letter l;
  l.from = "api";
  l.sid = "s-1";
  l.text = "wait";
  PeerLetters event;
  event.fresh_held.push_back(l);
  app.services.peers = std::make_shared<PeerLink>();
  (void)on_peer_letters(app, event, t0, std::nullopt);
  bool shown = false;
  for (const std::string& r : app.transcript.pending_rows)
    shown = shown || r.find(
                         "\xC2\xB7 wait \xE2\x80\x94 held for you \xC2\xB7 `/peers let` or "
                         "`/peers rm`") != std::string::npos;
  EXPECT_TRUE(shown);
  ASSERT_EQ(app.services.peers->correspondents.size(), 1u);
  EXPECT_EQ(app.services.peers->correspondents[0].letters_received, 1u);
}

// With peers turned off in the session every letter is held for the person, as the switch
// says: it reaches no turn, and its row names why and what lets it in.
TEST(PeerLetterRows, WithPeersOffEveryLetterIsHeld) {
  PeerLink link;
  link.inbox = std::make_shared<core::PeerInbox>();
  link.off = true;
  UiEvents ui;
  core::IncomingLetter in;
  in.letter.from = "api";
  in.letter.sid = "s-1";
  in.letter.text = "look at the build";
  core::CollectedLetters got;
  got.letters.push_back(in);
  ASSERT_TRUE(hand_over_letters(link, ui, got, false));
  EXPECT_EQ(link.held.size(), 1u);
  EXPECT_TRUE(link.inbox->mail.empty());
  std::optional<UiEvent> sent = ui.try_recv();
  ASSERT_TRUE(sent);
  const auto* letters = std::get_if<PeerLetters>(&*sent);
  ASSERT_TRUE(letters);
  App app = plain_app();
  app.services.peers = std::make_shared<PeerLink>();
  app.services.peers->inbox = link.inbox;
  const AppAction action = on_peer_letters(app, *letters, t0, std::nullopt);
  EXPECT_TRUE(std::holds_alternative<ActNothing>(action));
  EXPECT_TRUE(app.transcript.pending_rows.back().ends_with(
      "look at the build \xE2\x80\x94 held: peers are off \xC2\xB7 `/peers let` or `/peers rm`"))
      << app.transcript.pending_rows.back();
}

// Letters that merely arrived wake an idle session only where a turn nobody
// typed may start: not for letters written before the conversation was
// opened, nor while automatic turns are off. Letting them in is the person's
// word and starts the turn all the same.
TEST(PeerLetterRows, LettersPassTheAutomaticTurnsGate) {
  struct Case {
    std::uint64_t written;  // ms, against an opening at 1000
    bool auto_off;
    bool starts;
    std::string notice;  // the last row's end when none starts
  };
  const Case cases[] = {
      {500, false, false, "the conversation had just been opened"},
      {1500, false, true, ""},
      {1500, true, false, ""},
  };
  for (const Case& c : cases) {
    App app = plain_app();
    app.services.peers = std::make_shared<PeerLink>();
    app.services.peers->inbox = std::make_shared<core::PeerInbox>();
    app.services.peers->inbox->mail.push_back({"m-1", "", "look at the build", c.written});
    app.ultra.auto_turns.opened_at = 1000;
    app.ultra.auto_turns.off = c.auto_off;
    const std::size_t rows = app.transcript.pending_rows.size();
    const AppAction action = letters_arrived(app, PeerLetters{}, t0);
    EXPECT_EQ(std::holds_alternative<ActStartTurn>(action), c.starts) << c.written;
    if (!c.notice.empty())
      EXPECT_TRUE(app.transcript.pending_rows.back().ends_with(c.notice))
          << app.transcript.pending_rows.back();
    // Auto turns off hold them without a word: the person turned them off.
    if (c.auto_off)
      for (std::size_t i = rows; i < app.transcript.pending_rows.size(); ++i)
        EXPECT_EQ(app.transcript.pending_rows[i].find("letters wait"), std::string::npos);
    if (c.starts) continue;
    // /peers let is the person's word: the letters go to a turn now.
    const KeyOutcome let = peers_command(app, "peers", "let", t0);
    ASSERT_TRUE(let.has_value());
    EXPECT_TRUE(std::holds_alternative<OutSubmit>(*let)) << c.written;
  }
}

// Bare /peers: this session's name, each live peer with the letters each way
// and what it does now, a session only letters know of, what waits here and
// how many peer turns ran; /peers rm drops the held and the waiting letters.
TEST(PeersCommand, TheNoticeNamesThePeersAndWhatWaitsAndRmDropsIt) {
  test::TempDir dir;
  const fs::path root = dir.path();
  auto state = std::make_shared<core::PeersState>();
  state->peers_root = root;
  state->sid = "p-me";
  state->record = live_record("p-me", "me");
  state->registered = true;
  fs::create_directories(root / "live");
  core::PeerRecord api = live_record("20261217-p-a", "api");
  api.branch = "main";
  api.model = "claude-x";
  api.doing = "running the tests";
  ASSERT_TRUE(core::write_live_record(root, "20261217-p-a", api, "tmp"));
  App app = plain_app();
  auto link = std::make_shared<PeerLink>();
  link->state = state;
  link->inbox = std::make_shared<core::PeerInbox>();
  link->inbox->mail.push_back({"m-1", (root / "nowhere").string(), "hi", 0});
  core::IncomingLetter held;
  held.path = root / "nowhere-held";
  link->held.push_back(held);
  note_correspondent(link->correspondents, "20261217-p-a", "api").letters_sent = 2;
  note_correspondent(link->correspondents, "p-web", "web").letters_received = 1;
  app.services.peers = link;
  app.services.peer_turns_in_row = 2;

  (void)peers_command(app, "peers", "", t0);
  std::string text;
  for (const std::string& r : app.transcript.pending_rows) text += r + "\n";
  for (std::string_view line : {
           "peers · this session is «me»",
           "  api  idle ",
           "  /src/api, main · claude-x · #p-a · sent 2",
           "\n    running the tests",
           "\n  web  not running · received 1",
           "⊠ 1 waiting for this session's next turn",
           "⊠ 1 held for you · `/peers let` lets them in, `/peers rm` drops them",
           "peer turns in a row without you: 2 of 20",
           "`/send NAME TEXT` writes as this session · `/peers name NAME` · `/peers on|off`",
       })
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;

  app.transcript.pending_rows.clear();
  (void)peers_command(app, "peers", "drop", t0);
  ASSERT_FALSE(app.transcript.pending_rows.empty());
  EXPECT_NE(app.transcript.pending_rows.back().find("⊠ 2 dropped unread"), std::string::npos);
  EXPECT_TRUE(link->held.empty());
  EXPECT_TRUE(link->inbox->mail.empty());
}

// /send without words says how it is written, whether peers are on or off;
// with words and peers off it says how to turn them on.
TEST(PeersCommand, SendWithoutWordsShowsHowItIsWritten) {
  const std::string usage = "`/send NAME TEXT` — `/peers` names who runs";
  struct Case {
    bool peers;
    const char* args;
    std::string notice;
  };
  for (const Case& c :
       {Case{true, "bob", usage}, Case{true, "", usage}, Case{false, "bob", usage},
        Case{false, "bob hi", "peers are off in this session: `/peers on`, then a new session"}}) {
    App app = plain_app();
    if (c.peers) app.services.peers = std::make_shared<PeerLink>();
    (void)run_slash_command(app, std::string("/send ") + c.args, t0);
    ASSERT_FALSE(app.transcript.pending_rows.empty()) << c.args;
    EXPECT_NE(app.transcript.pending_rows.back().find(c.notice), std::string::npos)
        << c.args << ": " << app.transcript.pending_rows.back();
  }
}

TEST(PeerErrands, SendWithinSixteenKibibytesAndNameByTheRules) {
  test::TempDir dir;
  const fs::path root = dir.path();
  core::PeersState state;
  state.peers_root = root;
  state.sid = "p-me";
  state.record = live_record("p-me", "me");
  state.registered = true;
  for (const char* sub : {"tmp", "new", "cur"}) fs::create_directories(state.box_dir("p-me") / sub);
  fs::create_directories(root / "live");
  ASSERT_TRUE(core::write_live_record(root, "p-a", live_record("p-a", "api"), "tmp"));
  for (const char* sub : {"tmp", "new", "cur"}) fs::create_directories(state.box_dir("p-a") / sub);

  struct Case {
    std::string text;
    std::string answer_start;
  };
  const Case cases[] = {
      {"  " + std::string(16384, 'x') + "\n", "\xE2\x8A\xA0 \xE2\x86\x92 sent m-"},
      {std::string(16385, 'x'),
       "\xE2\x8A\xA0 not sent: 16 KiB is over the 16 KiB a message may hold; say it shorter, or "
       "name the file it is in"},
      {std::string(20000, 'x'), "\xE2\x8A\xA0 not sent: 19 KiB is over the 16 KiB"},
      {"   ", "\xE2\x8A\xA0 not sent: the message is empty"},
      // Refused before the recipient is looked up (there is no "nobody").
      {"-----BEGIN OPENSSH PRIVATE KEY-----\nabc",
       "\xE2\x8A\xA0 not sent: it contains what looks like a credential"},
  };
  for (const Case& c : cases) {
    PeerErrand errand;
    errand.to = c.text.starts_with("-----") ? "nobody" : "api";
    errand.text = c.text;
    const PeerErrandDone done = run_peer_errand(state, errand);
    EXPECT_TRUE(done.text.starts_with(c.answer_start)) << done.text.substr(0, 120);
    EXPECT_EQ(done.refused, !c.answer_start.starts_with("\xE2\x8A\xA0 \xE2\x86\x92"));
  }

  // A sent letter counts for its recipient in the interface.
  App app = plain_app();
  app.services.peers = std::make_shared<PeerLink>();
  PeerErrand errand;
  errand.to = "api";
  errand.text = "hi";
  const PeerErrandDone sent = run_peer_errand(state, errand);
  ASSERT_FALSE(sent.refused) << sent.text;
  apply_peer_errand(app, sent);
  ASSERT_EQ(app.services.peers->correspondents.size(), 1u);
  EXPECT_EQ(app.services.peers->correspondents[0].name, "api");
  EXPECT_EQ(app.services.peers->correspondents[0].letters_sent, 1u);

  errand.kind = PeerErrand::Kind::Name;
  errand.text = "Bad";
  EXPECT_EQ(run_peer_errand(state, errand).text,
            "\xE2\x8A\xA0 \xC2\xAB"
            "Bad\xC2\xBB is not a name: 1 to 32 of a-z, 0-9, dot, dash, "
            "underscore");
  errand.text = "me~2";
  const PeerErrandDone named = run_peer_errand(state, errand);
  EXPECT_FALSE(named.refused);
  EXPECT_EQ(named.text,
            "this session is \xC2\xAB"
            "me~2\xC2\xBB to its peers");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
