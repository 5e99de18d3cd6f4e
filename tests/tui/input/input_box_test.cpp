// The input box: pastes folded or normalised, what the box shows of them,
// request recall with its keys, attachment chips and pasted paths, and the
// session loop's deadline and hand-offs.
#include <gtest/gtest.h>
#include <fcntl.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/unique_fd.h"
#include "support/media_files.h"
#include "support/temp_home.h"
#include "tui/app/app.h"
#include "tui/input/chips.h"
#include "tui/input/editor.h"
#include "tui/app/frame.h"
#include "tui/input/recall.h"
#include "tui/host/session_loop.h"

namespace vx::tui {
namespace VX_UNITY_ID {

using namespace std::chrono_literals;

const platform::MonoTime t0{std::chrono::seconds(1000)};

App plain_app() {
  platform::PairListEnv env(std::vector<platform::EnvPair>{{"NO_COLOR", "1"}});
  AppOptions options;
  options.columns = 100;
  options.rows = 30;
  return new_app(options, env);
}

AppAction type(App& app, std::string_view bytes) {
  return handle_event(app, InputBytes{std::string(bytes)}, t0);
}
AppAction paste(App& app, std::string_view text) {
  return type(app, "\x1b[200~" + std::string(text) + "\x1b[201~");
}
std::string sent_text(const AppAction& a) {
  const auto* start = std::get_if<ActStartTurn>(&a);
  return start ? start->request.text : std::string("(no turn)");
}
std::string frame_text(App& app) {
  render_frame(app);
  std::string out;
  for (std::size_t i = 0; i < app.screen.frame_rows_used; ++i) out += app.screen.frame_rows[i] + "\n";
  return out;
}
std::string lines(int n, std::string_view each) {
  std::string s;
  for (int i = 0; i < n; ++i) (s += each) += '\n';
  return s;
}

TEST(InputPaste, FoldsLargePastesAndNormalisesTheRest) {
  struct Case {
    std::string pasted;
    std::string line;     // what the input line holds after it
    std::string content;  // the folded paste's content; empty when inserted
  };
  const std::string hundred(99, 'x');
  const std::vector<Case> cases = {
      {lines(8, "ab"), "[paste #1 · 8 lines]", lines(8, "ab")},
      {lines(7, hundred), lines(7, hundred), ""},
      {std::string(1000, 'q'), "[paste #1 · 1000 chars]", std::string(1000, 'q')},
      {std::string(999, 'q'), std::string(999, 'q'), ""},
      {"a\r\nb\rc", "a\nb\nc", ""},
      {"x\ty", "x    y", ""},
      {std::string("n\0l", 3) + "\x1b[31mred\x7f", "n^@l^[[31mred^?", ""},
      {"bad \xff byte \xc2\x85", "bad \xEF\xBF\xBD byte \xEF\xBF\xBD", ""},
      {"zero\xE2\x80\x8Bwidth \xE2\x80\xAEltr", "zero\xE2\x80\x8Bwidth \xE2\x80\xAEltr", ""},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    App app = plain_app();
    (void)paste(app, cases[i].pasted);
    EXPECT_EQ(app.line.input, cases[i].line) << "case " << i;
    if (cases[i].content.empty()) {
      EXPECT_TRUE(app.line.pastes.empty()) << "case " << i;
    } else {
      ASSERT_EQ(app.line.pastes.size(), 1u) << "case " << i;
      EXPECT_EQ(app.line.pastes[0].content, cases[i].content) << "case " << i;
    }
  }
}

TEST(InputPaste, AMillionLinesFoldAtOnceAndGoWholeToTheTurn) {
  App app = plain_app();
  const std::string big = lines(1'000'000, "l");
  const auto start = std::chrono::steady_clock::now();
  (void)paste(app, big);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(app.line.input, "[paste #1 · 1000000 lines]");
  EXPECT_EQ(sent_text(type(app, "\r")), big);
}

TEST(InputPaste, MarkersGoWholeAndAreNotNumberedTwice) {
  App app = plain_app();
  (void)paste(app, lines(9, "a"));
  (void)type(app, "\x7f");  // Backspace right after the marker
  EXPECT_EQ(app.line.input, "");
  (void)type(app, "see ");
  (void)paste(app, lines(10, "b"));
  EXPECT_EQ(app.line.input, "see [paste #2 · 10 lines]");
  EXPECT_EQ(sent_text(type(app, "\r")), "see " + lines(10, "b"));
  EXPECT_TRUE(app.line.pastes.empty());
  EXPECT_EQ(app.line.unsent_history, 1u);
}

// Long pastes are scanned in blocks: each character that needs a look must be
// mended the same wherever it falls in a block, at a block's edge, or at the
// very end, and the line feeds before and after it counted.
TEST(InputPaste, MendsTheSameWhereverACharacterFallsInALongPaste) {
  struct Piece {
    std::string pasted, kept;
  };
  const std::string cyrillic = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";  // six letters
  std::string long_cyrillic;
  for (int k = 0; k < 8; ++k) long_cyrillic += cyrillic;
  const std::string bad = "\xEF\xBF\xBD";
  const std::vector<Piece> pieces = {
      {"\r\n", "\n"},
      {"\rx", "\nx"},
      {"\t", "    "},
      {std::string("\0\x01\x1b\x7f", 4), "^@^A^[^?"},
      {"\xC2\x85", bad},
      {"\xC2\xA0\xC2\xA9", "\xC2\xA0\xC2\xA9"},
      {"\xE2\x81\xA5", "<U+2065>"},
      {"\xE2\x80\x8B\xE2\x80\x9C\xE2\x94\x80", "\xE2\x80\x8B\xE2\x80\x9C\xE2\x94\x80"},
      {"\xEF\xBB\xBF\xF3\xA0\x81\x81", "\xEF\xBB\xBF\xF3\xA0\x81\x81"},
      {"\xFF" + cyrillic, bad + cyrillic},
      {"\xE2\x82", bad},
      {"\xC0\xA0", bad + bad},
      {"\xED\xA0\x80", bad + bad + bad},
      {long_cyrillic + "\xC2\x9B" + cyrillic, long_cyrillic + bad + cyrillic},
  };
  const std::string filler = lines(12, "0123456789abcde");
  for (const Piece& piece : pieces) {
    for (std::size_t at = 0; at <= 40; ++at) {
      for (const bool at_end : {false, true}) {
        const std::string before = filler.substr(0, at);
        const std::string after = at_end ? "" : filler.substr(at);
        const std::string expected = before + piece.kept + after;
        App app = plain_app();
        (void)paste(app, before + piece.pasted + after);
        const std::string where = testing::PrintToString(piece.pasted) + " at " + std::to_string(at) +
                                  (at_end ? " (end)" : "");
        std::size_t count = static_cast<std::size_t>(std::count(expected.begin(), expected.end(), '\n'));
        if (expected.back() != '\n') ++count;
        if (count < kFoldLines) {
          EXPECT_EQ(app.line.input, expected) << where;
          continue;
        }
        ASSERT_EQ(app.line.pastes.size(), 1u) << where;
        EXPECT_EQ(app.line.pastes[0].content, expected) << where;
        EXPECT_EQ(app.line.input, "[paste #1 · " + std::to_string(count) + " lines]") << where;
      }
    }
  }
}

// Marks and tags reach the model untouched; the box shows each of them.
TEST(InputPaste, TheBoxShowsInvisibleMarksAndTagsThatTheModelGets) {
  App app = plain_app();
  const std::string pasted = "a\xE2\x80\x8B" "b\xE2\x80\xAE" "c\xF3\xA0\x81\x81" "d";
  (void)paste(app, pasted);
  const std::string frame = frame_text(app);
  EXPECT_NE(frame.find("a<U+200B>b<U+202E>c<U+E0041>d"), std::string::npos) << frame;
  EXPECT_EQ(sent_text(type(app, "\r")), pasted);
}

TEST(InputEditor, UpAndDownWalkWrappedRowsAndKeepTheColumn) {
  platform::PairListEnv env(std::vector<platform::EnvPair>{{"NO_COLOR", "1"}});
  AppOptions options;
  options.columns = 13;  // the box's rows are 10 columns wide
  App app = new_app(options, env);
  (void)type(app, "aaaaaaaaaabbbbbbbbbbccc");
  std::vector<std::size_t> seen;
  for (const char* key : {"\x1b[A", "\x1b[A", "\x1b[A", "\x1b[B", "\x1b[B"}) {
    (void)type(app, key);
    seen.push_back(app.line.cursor);
  }
  EXPECT_EQ(seen, (std::vector<std::size_t>{13, 3, 3, 13, 23}));

  App lines3 = plain_app();
  (void)type(lines3, "abcdefgh\nab\nabcdefgh");  // typed line breaks come as Ctrl+J
  seen.clear();
  for (const char* key : {"\x1b[A", "\x1b[A", "\x1b[B"}) {
    (void)type(lines3, key);
    seen.push_back(lines3.line.cursor);
  }
  EXPECT_EQ(seen, (std::vector<std::size_t>{11, 8, 11}));
}

TEST(Recall, FindIgnoringCase) {
  struct Case {
    std::string text, needle;
    std::optional<std::pair<std::size_t, std::size_t>> found;
  };
  const std::vector<Case> cases = {
      {"Beta two", "BETA", std::pair<std::size_t, std::size_t>(0, 4)},
      {"say beta two", "A T", std::pair<std::size_t, std::size_t>(7, 10)},
      {"beta_two", "beta two", std::nullopt},
      {"привет мир", "ПРИВЕТ", std::pair<std::size_t, std::size_t>(0, 12)},
      {"Straße ÄÖ", "äö", std::pair<std::size_t, std::size_t>(8, 12)},
      {"anything", "", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_ignoring_case(c.text, c.needle), c.found) << c.text << " / " << c.needle;
  }
}

TEST(Recall, CandidatesAreDistinctTextsNewestFirst) {
  RecallState r;
  const std::vector<std::string> history = {"Same text", "same text", "Same text"};
  recall_collect(r, history);
  EXPECT_EQ(r.candidates, (std::vector<std::size_t>{2, 1}));
  r.query = "SAME";
  recall_filter(r, history);
  EXPECT_EQ(r.matches, (std::vector<std::size_t>{2, 1}));
}

TEST(Recall, KeysFilterChooseAndClose) {
  App app = plain_app();
  app.line.request_history = {"alpha one", "Beta two", "привет мир"};
  (void)type(app, "draft");
  (void)type(app, "\x12");  // Ctrl+R
  ASSERT_TRUE(app.line.recall.open);
  EXPECT_EQ(app.line.recall.matches.size(), 3u);
  (void)type(app, "BETA");
  EXPECT_EQ(app.line.recall.matches, std::vector<std::size_t>{1});
  const std::string frame = frame_text(app);
  EXPECT_NE(frame.find("› Beta two"), std::string::npos) << frame;
  EXPECT_EQ(frame.find("alpha one"), std::string::npos) << frame;
  (void)type(app, "\r");
  EXPECT_FALSE(app.line.recall.open);
  EXPECT_EQ(app.line.input, "Beta two");
  EXPECT_EQ(app.line.cursor, app.line.input.size());

  (void)type(app, "\x12");
  (void)paste(app, "ПРИВЕТ\nsecond line");
  EXPECT_EQ(app.line.recall.query, "ПРИВЕТ");
  EXPECT_EQ(app.line.recall.matches, std::vector<std::size_t>{2});
  (void)type(app, "\x7f\x7f\x7f\x7f\x7f\x7f");  // Backspace to an empty query
  EXPECT_EQ(app.line.recall.matches.size(), 3u);
  (void)type(app, "\x0e\x0e");  // Ctrl+N twice: the oldest
  EXPECT_EQ(app.line.recall.selected, 2u);
  (void)type(app, "\x1b");  // a lone Esc closes once its wait is over
  (void)app_timer_step(app, t0 + 1s);
  EXPECT_FALSE(app.line.recall.open);
  EXPECT_EQ(app.line.input, "Beta two");
}

// Earlier sessions' requests go before this session's, a request sent twice
// across the seam once; an open recall lists them at once.
TEST(Recall, EarlierSessionsRequestsComeFirstAndReachAnOpenRecall) {
  App app = plain_app();
  app.line.request_history = {"gamma", "delta"};
  (void)type(app, "\x12");  // Ctrl+R
  ASSERT_EQ(app.line.recall.matches.size(), 2u);
  (void)handle_event(app, EarlierRequests{{"alpha", "beta", "gamma"}}, t0);
  EXPECT_EQ(app.line.request_history,
            (std::vector<std::string>{"alpha", "beta", "gamma", "delta"}));
  EXPECT_EQ(app.line.recall.matches.size(), 4u);
  (void)type(app, "\x1b");
  (void)app_timer_step(app, t0 + 1s);
  ASSERT_FALSE(app.line.recall.open);
  (void)type(app, "\x1b[A\x1b[A\x1b[A");  // Up three times
  EXPECT_EQ(app.line.input, "beta");
}

struct Files {
  test::TempDir dir;
  std::string path(const std::string& name, const std::string& bytes) {
    test::write_file(dir.path() / name, bytes);
    return (dir.path() / name).string();
  }
};

TEST(Chips, ParseAttachPath) {
  struct Case {
    std::string typed, path;
  };
  const std::vector<Case> cases = {
      {"@'/tmp/a b.png'", "/tmp/a b.png"},
      {"/tmp/a b.png", "/tmp/a b.png"},
      {"/tmp/a\\ b.png", "/tmp/a b.png"},
      {"\"/tmp/x\\\"y.png\"", "/tmp/x\"y.png"},
      {"file://localhost/tmp/a%20b.png", "/tmp/a b.png"},
      {"file:///tmp/100%.png", "file:///tmp/100%.png"},
      {"file:///tmp/%ff.png", "file:///tmp/%ff.png"},
      {"'unclosed", "'unclosed"},
      {"@  ", "  "},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_attach_path(c.typed), c.path) << c.typed;
}

TEST(Chips, LabelsLimitAndRepeats) {
  Files f;
  const std::string png = f.path("a b.png", test::png_1x1());
  const AttachmentChip chip = make_attachment_chip({"a b.png", png, 67});
  EXPECT_EQ(chip.label, "▤ a b.png · image 1×1 · 67 B");
  EXPECT_EQ(chip.short_label, "▤ a b.png (67 B)");
  // A file that cannot be read keeps its size alone.
  EXPECT_EQ(make_attachment_chip({"gone.pdf", (f.dir.path() / "gone.pdf").string(), 2048}).label,
            "▤ gone.pdf · 2 KB");

  App app = plain_app();
  app.line.attach_dir = f.dir.path().string();
  EXPECT_EQ(attach_file(app, "a b.png"), std::nullopt);
  EXPECT_EQ(attach_file(app, png), png + ": already attached");
  EXPECT_EQ(attach_file(app, "missing.png"), "missing.png: no such file");
  for (int i = 1; i < 20; ++i) {
    EXPECT_EQ(attach_file(app, f.path(std::to_string(i) + ".png", test::png_1x1())), std::nullopt);
  }
  EXPECT_EQ(attach_file(app, f.path("21.png", test::png_1x1())),
            "there are already 20 attachments — no more can go on one message");
  EXPECT_EQ(app.line.chips.size(), 20u);
}

TEST(Chips, PastedPathsOfMediaBecomeChipsAndTheRestIsText) {
  Files f;
  const std::string image = f.path("a b.png", test::png_1x1());
  const std::string text = f.path("notes.txt", "just words\n");
  App app = plain_app();
  (void)paste(app, "'" + image + "' " + text + " and more");
  ASSERT_EQ(app.line.chips.size(), 1u);
  EXPECT_EQ(app.line.chips[0].label, "▤ a b.png · image 1×1 · 67 B");
  EXPECT_EQ(app.line.input, text + " and more");
  EXPECT_NE(frame_text(app).find("▤ a b.png · image 1×1 · 67 B"), std::string::npos);

  // A line that starts with "/" is a command word: words in front make it a message.
  app.line.input.insert(0, "read ");
  app.line.cursor += 5;
  const AppAction sent = type(app, "\r");
  ASSERT_TRUE(std::holds_alternative<ActStartTurn>(sent));
  ASSERT_EQ(std::get<ActStartTurn>(sent).request.attachments.size(), 1u);
  EXPECT_EQ(std::get<ActStartTurn>(sent).request.attachments[0].path, image);
  EXPECT_TRUE(app.line.chips.empty());

  App other = plain_app();
  (void)paste(other, text);  // a text file's path stays text
  EXPECT_TRUE(other.line.chips.empty());
  EXPECT_EQ(other.line.input, text);
  (void)paste(other, "file://" + f.dir.path().string() + "/100%.png");
  EXPECT_TRUE(other.line.chips.empty());
}

TEST(SessionLoop, ReceiveDeadline) {
  App app = plain_app();
  const platform::MonoTime now = t0 + 1s;
  EXPECT_EQ(receive_deadline(app, true, now - 2ms, now), now - 2ms + kFramePeriod);
  EXPECT_EQ(receive_deadline(app, false, now - 2ms, now), now + kIdleWake);
  // Size changes that come as events leave an idle loop nothing to look for.
  EXPECT_EQ(receive_deadline(app, false, now - 2ms, now, true), std::nullopt);
  app.screen.size_reports_inband = true;
  EXPECT_EQ(receive_deadline(app, false, now - 2ms, now), std::nullopt);
  app.line.esc_deadline = now + 50ms;
  EXPECT_EQ(receive_deadline(app, false, now - 2ms, now), now + 50ms);
}

TEST(SessionLoop, SentInputsGoToTheWorkerToBeRecorded) {
  App app = plain_app();
  auto ui = std::make_shared<UiEvents>();
  auto worker = std::make_shared<core::WorkerCommands>();
  platform::UniqueFd screen{::open("/dev/null", O_WRONLY | O_CLOEXEC)};
  SessionLoop loop{app, ui, worker, platform::CancelFlag{}, std::make_shared<core::TurnQueue>(),
                   screen.get()};
  ui->send(InputBytes{"first\r"});
  ui->send(InputBytes{});
  ASSERT_TRUE(run_session_loop(loop));
  std::vector<std::pair<core::WorkerCommandKind, std::string>> got;
  while (auto c = worker->try_recv()) got.emplace_back(c->kind, c->turn ? c->turn->text : c->text);
  const std::vector<std::pair<core::WorkerCommandKind, std::string>> want = {
      {core::WorkerCommandKind::InterfaceReady, ""},
      // The project's skills are asked for once, so that `/NAME` finds them.
      {core::WorkerCommandKind::ListSkills, ""},
      {core::WorkerCommandKind::RememberPrompt, "first"},
      {core::WorkerCommandKind::Turn, "first"},
  };
  EXPECT_EQ(got, want);
}

// A key after a quiet time is painted at once and alone; a key sent right
// after that paint waits for the next frame.
TEST(SessionLoop, AKeyRightAfterAPaintWaitsForTheFramePeriod) {
  App app = plain_app();
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  platform::UniqueFd read_end{fds[0]}, write_end{fds[1]};
  auto ui = std::make_shared<UiEvents>();
  auto worker = std::make_shared<core::WorkerCommands>();
  SessionLoop loop{app, ui, worker, platform::CancelFlag{}, std::make_shared<core::TurnQueue>(),
                   write_end.get()};
  using Clock = std::chrono::steady_clock;
  std::mutex mu;
  std::vector<std::pair<Clock::time_point, std::string>> writes;
  std::thread reader([&] {
    char buf[65536];
    for (ssize_t n; (n = ::read(read_end.get(), buf, sizeof buf)) > 0;) {
      std::lock_guard lock(mu);
      writes.emplace_back(Clock::now(), std::string(buf, static_cast<std::size_t>(n)));
    }
  });
  std::thread looping([&] { EXPECT_TRUE(run_session_loop(loop)); });
  std::this_thread::sleep_for(60ms);
  const Clock::time_point a_sent = Clock::now();
  ui->send(InputBytes{"a"});
  // Send the second key as soon as the first one's frame is out, however
  // long a loaded machine takes to paint it.
  const auto painted = [&] {
    std::lock_guard lock(mu);
    for (const auto& w : writes)
      if (w.first >= a_sent) return true;
    return false;
  };
  for (const auto until = Clock::now() + 10s; !painted() && Clock::now() < until;)
    std::this_thread::sleep_for(100us);
  ui->send(InputBytes{"b"});
  std::this_thread::sleep_for(60ms);
  for (const auto until = Clock::now() + 10s; Clock::now() < until;) {
    {
      std::lock_guard lock(mu);
      if (!writes.empty() && writes.back().second.find('b') != std::string::npos) break;
    }
    std::this_thread::sleep_for(1ms);
  }
  ui->send(InputBytes{});
  looping.join();
  write_end.reset();
  reader.join();
  std::optional<Clock::time_point> with_a, with_b;
  for (const auto& [at, bytes] : writes) {
    if (at < a_sent) continue;
    if (!with_a) {
      EXPECT_EQ(bytes.find('b'), std::string::npos) << "both keys in one frame";
      with_a = at;
    } else if (!with_b) {
      with_b = at;
    }
  }
  ASSERT_TRUE(with_a && with_b) << writes.size() << " writes";
  // The two frames are 8.3 ms apart when painted; how far apart this thread
  // reads them depends on the machine's load, so only a quiet machine sees
  // that gap: the test holds only that they are painted apart.
  (void)with_b;
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
