// The room the frame keeps below the answer's line in progress: the transcript moves by a
// step of rows at once while a turn streams, every frame on a real terminal shows what a full
// redraw of the same state shows, and the transcript is bottom-aligned again when the turn
// ends, the screen is resized or a window opens.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "platform/env.h"
#include "support/term_replay.h"
#include "tui/app/app.h"
#include "tui/app/screen.h"
#include "tui/keys/palette.h"

namespace vx::tui {
namespace VX_UNITY_ID {

using namespace std::chrono_literals;

const platform::MonoTime t0{std::chrono::seconds(1000)};

// A Markdown answer of about `size` bytes: headings, paragraphs that fold over rows, lists
// and code.
std::string markdown_answer(std::size_t size) {
  const std::string words =
      "the painter writes only the rows that changed while the answer streams in and a person "
      "reads it as it comes ";
  std::string out;
  for (int i = 0; out.size() < size; ++i) {
    const std::string n = std::to_string(i);
    switch (i % 4) {
      case 0:
        out += "## Section " + n + "\n\n";
        break;
      case 1:
        out += words + words + words + "end " + n + ".\n\n";
        break;
      case 2:
        for (int k = 0; k < 4; ++k)
          out += "- item " + std::to_string(k) + ": **bold** and `code`\n";
        out += "\n";
        break;
      default:
        out += "```\nlet value = compute(" + n + ");\nlet other = value + 1;\n```\n\n";
    }
  }
  return out;
}

// An App whose frames go to a real terminal, with every byte kept for the replay.
struct Painted {
  Painted(std::uint16_t columns, std::uint16_t rows) {
    platform::PairListEnv lookup(std::vector<platform::EnvPair>{});
    AppOptions options;
    options.columns = columns;
    options.rows = rows;
    options.account = "acme";
    options.provider = "openai";
    app = new_app(options, lookup);
    fd = ::memfd_create("frames", 0);
    EXPECT_GE(fd, 0);
    segments.push_back({columns, rows, {}});
  }
  ~Painted() { ::close(fd); }

  std::string take() {
    std::string out;
    char buf[65536];
    ssize_t n = 0;
    while ((n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(read_at))) > 0) {
      out.append(buf, static_cast<std::size_t>(n));
      read_at += static_cast<std::size_t>(n);
    }
    return out;
  }

  std::size_t frame() {
    EXPECT_TRUE(draw_frame(app, fd, now).has_value());
    const std::string bytes = take();
    segments.back().bytes += bytes;
    return bytes.size();
  }

  void event(UiEvent e) { (void)handle_event(app, std::move(e), now); }

  void text(std::string_view piece) {
    event(TurnProgress{core::TurnEvent::notice(core::TurnEventKind::Text, std::string(piece))});
  }

  void resize(std::uint16_t columns, std::uint16_t rows) {
    event(Resize{columns, rows});
    segments.push_back({columns, rows, {}});
  }

  // Keeps the screen so far and a full redraw of the same state, to compare later.
  void check() {
    checks.push_back(segments);
    screen_forget(app);
    EXPECT_TRUE(draw_frame(app, fd, now).has_value());
    checks.push_back({{app.screen.columns, app.screen.rows, take()}});
  }

  // Streams `answer` in pieces of `piece` bytes at `pace` bytes a second, a frame each tenth
  // of a second (as the session loop paints streamed text); `between` runs after each frame.
  // The bytes written.
  template <typename Fn>
  std::size_t stream(std::string_view answer, std::size_t piece, std::size_t pace, Fn&& between) {
    std::size_t written = 0;
    const auto frame_every = 100ms;
    auto next_frame = now + frame_every;
    for (std::size_t at = 0; at < answer.size(); at += piece) {
      text(answer.substr(at, piece));
      now += std::chrono::microseconds(1'000'000 * piece / pace);
      if (now < next_frame) continue;
      written += frame();
      next_frame = now + frame_every;
      between();
    }
    return written + frame();
  }

  std::uint64_t room() { return screen_painter(app).room.rows; }

  App app;
  int fd = -1;
  std::size_t read_at = 0;
  platform::MonoTime now = t0;
  std::vector<test::TermSegment> segments;
  std::vector<std::vector<test::TermSegment>> checks;
};

void start_turn(Painted& s) {
  (void)handle_event(s.app, InputBytes{"write the answer\r"}, s.now);
  ASSERT_EQ(s.app.turn.run_state, RunState::Working);
  (void)s.frame();
}

std::size_t scrolls(const std::vector<test::TermSegment>& segments) {
  std::size_t n = 0;
  for (const auto& seg : segments)
    for (std::size_t at = 0; (at = seg.bytes.find("S\x1b[r", at)) != std::string::npos; ++at) ++n;
  return n;
}

// A slow answer beside the sidebar: the transcript moves a step of rows at a time, so the
// terminal writes little more than the answer, and every frame shows what a full redraw shows.
TEST(StreamRoom, ASlowAnswerBesideTheSidebarMovesByStepsAndShowsTheFullRedraw) {
  REQUIRE_TERMINAL_PEER();
  Painted s(160, 48);
  start_turn(s);
  const std::string answer = markdown_answer(5'000);
  std::size_t frames = 0;
  const std::size_t written = s.stream(answer, 7, 700, [&] {
    if (++frames % 40 == 0) s.check();
  });
  // Moving the transcript a row at a time wrote about 6.5 times the answer here, steps of six
  // rows about 4.5 times.
  EXPECT_LE(written, 3 * answer.size()) << written << " bytes for " << answer.size();
  EXPECT_GT(s.room(), 0u) << "the room is kept while the turn runs";
  const std::size_t lines =
      static_cast<std::size_t>(std::count(answer.begin(), answer.end(), '\n'));
  EXPECT_LT(scrolls(s.segments), lines / 2) << "one move serves several lines";
  s.check();
  // The turn's end puts the transcript at the bottom again.
  s.event(TurnCompleted{});
  (void)s.frame();
  EXPECT_EQ(s.room(), 0u);
  s.check();
  const std::vector<std::string> screens = test::replay_in_terminal(s.checks);
  for (std::size_t i = 0; i + 1 < screens.size(); i += 2) {
    EXPECT_FALSE(screens[i + 1].empty());
    EXPECT_EQ(screens[i], screens[i + 1]) << "check " << i / 2;
  }
}

// The room's life with what happens in the middle of a step: the turn ends, the screen is
// resized, a window opens and closes, the view is scrolled back; each time the frame the
// terminal shows is the full redraw's.
TEST(StreamRoom, AResizeATurnEndAndAWindowMidStepShowTheFullRedraw) {
  REQUIRE_TERMINAL_PEER();
  const struct Case {
    const char* name;
    std::uint16_t columns, rows;
    void (*mid_step)(Painted&);
  } cases[] = {
      {"a resize", 160, 30,
       [](Painted& s) {
         s.resize(130, 24);
         (void)s.frame();
         EXPECT_EQ(s.room(), 0u) << "bottom-aligned after a resize";
         s.check();
       }},
      {"a turn end", 160, 30,
       [](Painted& s) {
         s.event(TurnCompleted{});
         (void)s.frame();
         EXPECT_EQ(s.room(), 0u);
         s.check();
       }},
      {"a window opened and closed", 160, 30,
       [](Painted& s) {
         open_palette(s.app);
         (void)s.frame();
         EXPECT_EQ(s.room(), 0u);
         s.check();
         s.app.furniture.palette.open = false;
         (void)s.frame();
         s.check();
       }},
      {"the view scrolled back", 120, 24,
       [](Painted& s) {
         set_scroll_offset(screen_painter(s.app).scrollback, 5);
         (void)s.frame();
         EXPECT_EQ(s.room(), 0u);
         s.check();
         set_scroll_offset(screen_painter(s.app).scrollback, 0);
         (void)s.frame();
         s.check();
       }},
  };
  const std::string answer = markdown_answer(5'000);
  std::vector<std::vector<test::TermSegment>> terminals;
  std::vector<const char*> names;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Painted s(c.columns, c.rows);
    start_turn(s);
    // Into the stream until the transcript has moved and the room is in use, part filled.
    bool done = false;
    std::size_t frames = 0;
    (void)s.stream(answer, 7, 2'500, [&] {
      if (++frames % 25 == 0) s.check();
      if (done || frames < 20 || s.room() == 0 || s.app.turn.run_state != RunState::Working) return;
      done = true;
      c.mid_step(s);
    });
    EXPECT_TRUE(done) << "the stream never kept room";
    s.check();
    for (auto& t : s.checks) terminals.push_back(std::move(t));
    names.resize(terminals.size() / 2, c.name);
  }
  const std::vector<std::string> screens = test::replay_in_terminal(terminals);
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_FALSE(screens[2 * i + 1].empty());
    EXPECT_EQ(screens[2 * i], screens[2 * i + 1]) << "check " << i;
  }
}

// The rows kept, frame by frame: what grew into the room is taken from it, a step's worth is
// kept when it runs out, and none when the turn is not running or the layout changed.
TEST(StreamRoom, PlanKeepsWhatDidNotGrowIntoIt) {
  StreamRoom room;
  StreamRoomInputs in;
  in.streaming = true;
  in.columns = 160;
  in.rows = 48;
  in.transcript_rows = 500;  // the screen is full
  in.width = 126;
  in.bottom = 5;
  EXPECT_EQ(plan_stream_room(room, in), 0u) << "the first frame of a turn";
  in.bottom = 6;  // the line in progress appears
  EXPECT_EQ(plan_stream_room(room, in), kStreamRoomStep - 1);
  in.added = 1;  // it joins the transcript and the next one starts
  EXPECT_EQ(plan_stream_room(room, in), kStreamRoomStep - 2);
  in.added = 0;
  in.bottom = 5;  // a row of the bottom went
  EXPECT_EQ(plan_stream_room(room, in), kStreamRoomStep - 1);
  in.bottom = 5 + 2 * kStreamRoomStep;  // more than the room grew
  EXPECT_EQ(plan_stream_room(room, in), kStreamRoomStep - 1);
  in.bottom = 5;  // and went again: no more than a step is kept
  EXPECT_EQ(plan_stream_room(room, in), kStreamRoomStep - 1);
  in.width = 90;
  EXPECT_EQ(plan_stream_room(room, in), 0u) << "a new width";
  in.bottom = 6;
  EXPECT_EQ(plan_stream_room(room, in), kStreamRoomStep - 1);
  in.streaming = false;
  EXPECT_EQ(plan_stream_room(room, in), 0u);
  // Beside the sidebar a step is half the transcript's rows: 48 rows less 6 at the bottom
  // and the one the transcript always keeps.
  StreamRoom beside;
  in.streaming = true;
  in.beside_sidebar = true;
  in.bottom = 5;
  (void)plan_stream_room(beside, in);
  in.bottom = 6;
  EXPECT_EQ(plan_stream_room(beside, in), 20u);
  in.beside_sidebar = false;
  // A short transcript leaves its blank rows above it to the answer: 48 rows less 6 at the
  // bottom and 10 of transcript; as it grows, the room shrinks until the step takes over.
  StreamRoom fresh;
  in.transcript_rows = 10;
  in.bottom = 5;
  (void)plan_stream_room(fresh, in);
  in.bottom = 6;
  EXPECT_EQ(plan_stream_room(fresh, in), 32u);
  in.transcript_rows = 40;
  in.added = 30;
  EXPECT_EQ(plan_stream_room(fresh, in), 2u);
  in.transcript_rows = 43;
  in.added = 3;
  EXPECT_EQ(plan_stream_room(fresh, in), kStreamRoomStep - 1);
  in.added = 0;
  in.transcript_rows = 500;
  // A screen of few rows keeps at most a quarter of the transcript's.
  StreamRoom small;
  in.streaming = true;
  in.rows = 10;
  in.bottom = 5;
  (void)plan_stream_room(small, in);
  in.bottom = 6;
  EXPECT_EQ(plan_stream_room(small, in), 0u);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
