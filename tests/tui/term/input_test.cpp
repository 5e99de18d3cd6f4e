#include "tui/term/input.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace vx::tui {
namespace VX_UNITY_ID {

// One event as a line of text, so a table states what it expects plainly.
std::string describe(const TermEvent& event) {
  if (auto* k = std::get_if<KeyEvent>(&event)) {
    std::string s = fmt::format("key {}", static_cast<int>(k->kind()));
    switch (k->kind()) {
      case KeyKind::Char:
        s += fmt::format(" U+{:04X}", static_cast<std::uint32_t>(k->ch()));
        break;
      case KeyKind::Function:
        s += fmt::format(" F{}", k->number());
        break;
      case KeyKind::Wheel:
      case KeyKind::Press:
      case KeyKind::Drag:
      case KeyKind::Release:
        s += fmt::format(" {}@{},{}", k->number(), k->column(), k->row());
        break;
      default:
        break;
    }
    if (k->mods) s += fmt::format(" mods={}", k->mods);
    return s;
  }
  if (auto* p = std::get_if<PasteEvent>(&event)) return fmt::format("paste [{}]", p->text);
  if (auto* f = std::get_if<FocusEvent>(&event)) return f->in ? "focus in" : "focus out";
  if (auto* r = std::get_if<ResizeEvent>(&event))
    return fmt::format("resize {}x{}", r->columns, r->rows);
  return std::get<BackgroundEvent>(event).light ? "background light" : "background dark";
}

std::vector<std::string> drain(InputBuffer& buffer) {
  std::vector<std::string> out;
  while (auto e = decode_terminal_input(buffer)) out.push_back(describe(*e));
  return out;
}

std::vector<std::string> decode_all(std::string_view bytes) {
  InputBuffer buffer;
  consume_input(buffer, bytes);
  return drain(buffer);
}

std::string key_line(KeyEvent k) {
  return describe(TermEvent{k});
}

TEST(InputDecoder, EdgeTable) {
  const std::string light = key_line(char_key('a'));
  struct Case {
    std::string bytes;
    std::vector<std::string> events;
    std::size_t left = 0;  // bytes still waiting in the buffer
  };
  const Case cases[] = {
      {"a", {light}},
      {"\x03", {key_line(char_key('c', kCtrl))}},
      {"\x08", {key_line(char_key('h', kCtrl))}},
      {"\x0a", {key_line(char_key('j', kCtrl))}},
      {"\x7f", {key_line(make_key(KeyKind::Backspace))}},
      {"\r", {key_line(make_key(KeyKind::Enter))}},
      {"\t", {key_line(make_key(KeyKind::Tab))}},
      {std::string("\0", 1), {key_line(char_key(0))}},
      {"é", {key_line(char_key(U'é'))}},
      {"\x1b", {}, 1},
      {"\x1bx", {key_line(char_key('x', kAlt))}},
      {"\x1b\x1b", {key_line(make_key(KeyKind::Esc, kAlt))}},
      {"\x1b]", {}, 2},
      {"\x1b]x", {key_line(char_key(']', kAlt)), key_line(char_key('x'))}},
      {"\x1b[A", {key_line(make_key(KeyKind::Up))}},
      {"\x1b[1;5A", {key_line(make_key(KeyKind::Up, kCtrl))}},
      {"\x1b[1;2D", {key_line(make_key(KeyKind::Left, kShift))}},
      {"\x1b[1;9A", {key_line(make_key(KeyKind::Up))}},
      {"\x1bOP", {key_line(function_key(1))}},
      {"\x1bOA", {key_line(make_key(KeyKind::Up))}},
      {"\x1bOx", {}},
      {"\x1b[Z", {key_line(make_key(KeyKind::Tab, kShift))}},
      {"\x1b[3~", {key_line(make_key(KeyKind::Delete))}},
      {"\x1b[3;5~", {key_line(make_key(KeyKind::Delete, kCtrl))}},
      {"\x1b[15~", {key_line(function_key(5))}},
      {"\x1b[17~", {key_line(function_key(6))}},
      {"\x1b[24~", {key_line(function_key(12))}},
      {"\x1b[16~", {}},
      {"\x1b[201~", {}},
      {"\x1b[97;5u", {key_line(char_key('a', kCtrl))}},
      {"\x1b[13u", {key_line(make_key(KeyKind::Enter))}},
      {"\x1b[57364u", {key_line(function_key(1))}},
      {"\x1b[97;1:3u", {}},
      {"\x1b[97:65u", {}},
      {"\x1b[55296u", {}},  // a surrogate is no character
      {"\x1b[99999999999u", {}},
      {"\x1b[<0;10;5M", {key_line(mouse_key(KeyKind::Press, 9, 4))}},
      {"\x1b[<0;10;5m", {key_line(mouse_key(KeyKind::Release, 9, 4))}},
      {"\x1b[<32;11;5M", {key_line(mouse_key(KeyKind::Drag, 10, 4))}},
      {"\x1b[<64;1;1M", {key_line(mouse_key(KeyKind::Wheel, 0, 0, 1))}},
      {"\x1b[<65;1;1M", {key_line(mouse_key(KeyKind::Wheel, 0, 0, 0))}},
      {"\x1b[<2;1;1M", {}},
      {"\x1b[<0;70000;0M", {key_line(mouse_key(KeyKind::Press, 65535, 0))}},
      {"\x1b[<0;10M", {}},
      {"\x1b[I", {"focus in"}},
      {"\x1b[O", {"focus out"}},
      {"\x1b[48;40;120;800;1600t", {"resize 120x40"}},
      {"\x1b[48;40;70000t", {}},
      {"\x1b[8;40;120t", {}},
      {"\x1b[?1u", {}},
      {"\x1b[>1;2c", {}},
      {"\x1b]11;rgb:ffff/ffff/ffff\x1b\\", {"background light"}},
      {"\x1b]11;rgb:0000/0000/0000\x07", {"background dark"}},
      {"\x1b]11;#1e1e1e\x07", {"background dark"}},
      {"\x1b]11;rgba:f/f/f/0\x07", {"background light"}},
      {"\x1b]11;#12345\x07", {}},
      {"\x1b]11;rgb:ff/ff\x07", {}},
      {"\x1b]11;rgb:ffff/ffff/ffff", {}, 23},
      {"\x1b[200~hello\x1b[201~", {"paste [hello]"}},
      {"\x1b[200~hello", {}, 11},
      {"\x1b[200~\x1b[201~", {"paste []"}},
      {"\x1b[200~a\xffz\x1b[201~", {"paste [a\xEF\xBF\xBDz]"}},
      {"\x1b[\x01"
       "a",
       {key_line(char_key('[')), key_line(char_key('a', kCtrl)), light}},
      {"\x80"
       "a",
       {light}},
      {"\xe2\x82", {}, 2},
      {"\x1b[", {}, 2},
      {"\x1b[1;5", {}, 5},
  };
  for (const Case& c : cases) {
    InputBuffer buffer;
    consume_input(buffer, c.bytes);
    EXPECT_EQ(drain(buffer), c.events) << fmt::format("{:?}", c.bytes);
    EXPECT_EQ(buffer.bytes.size() - buffer.consumed, c.left) << fmt::format("{:?}", c.bytes);
  }
}

TEST(InputDecoder, UnterminatedBackgroundReplyLosesItsFirst64BytesAndDecodingGoesOn) {
  std::string bytes = "\x1b]11;" + std::string(59, '0') + "x";  // 65 bytes, no terminator
  ASSERT_EQ(bytes.size(), 65u);
  InputBuffer buffer;
  consume_input(buffer, bytes);
  auto events = drain(buffer);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], key_line(char_key('x')));
}

TEST(InputDecoder, FlushedEscIsPutBackBeforeTheRestOfAMouseReport) {
  InputBuffer buffer;
  consume_input(buffer, "\x1b");
  EXPECT_TRUE(drain(buffer).empty());
  // What the Esc wait does when it runs out (the key layer's flush).
  buffer.consumed = buffer.bytes.size();
  buffer.esc_flushed = true;
  buffer.esc_flushed_hint = buffer.trailing_esc;
  consume_input(buffer, "[<0;3;4M");
  EXPECT_EQ(drain(buffer), std::vector<std::string>{key_line(mouse_key(KeyKind::Press, 2, 3))});

  // Other text after a flushed ESC is text.
  InputBuffer typed;
  consume_input(typed, "\x1b");
  typed.consumed = typed.bytes.size();
  typed.esc_flushed = true;
  consume_input(typed, "[a");
  EXPECT_EQ(drain(typed).size(), 2u);
}

TEST(InputDecoder, TrailingEscChoosesTheLongWait) {
  struct Case {
    std::string before;  // decoded first
    std::string chunk;
    bool trailing;
  };
  const Case cases[] = {
      {"", "\x1b", false},
      {"", "ab\x1b", true},
      {"\x1b[<0;1;1M", "\x1b", true},  // a lone ESC right after a mouse report
      {"a", "\x1b", false},
      {"", "abc", false},
  };
  for (const Case& c : cases) {
    InputBuffer buffer;
    consume_input(buffer, c.before);
    (void)drain(buffer);
    consume_input(buffer, c.chunk);
    EXPECT_EQ(buffer.trailing_esc, c.trailing) << fmt::format("{:?} {:?}", c.before, c.chunk);
  }
}

// Every kind of sequence, cut anywhere, decodes to the events of the whole.
TEST(InputDecoder, RandomCutsGiveTheEventsOfTheWholeStream) {
  const std::string stream =
      "a\x03é世\x1bx\x1b[A\x1b[1;5A\x1bOP\x1b[3;5~\x1b[97;5u\x1b[57364u"
      "\x1b[<0;10;5M\x1b[<32;11;5M\x1b[<0;10;5m\x1b[<64;1;1M\x1b[I\x1b[O"
      "\x1b[48;40;120;800;1600t\x1b]11;rgb:ffff/ffff/ffff\x1b\\\x1b]11;#1e1e1e\x07"
      "\x1b[200~pasted \x1b[20 text 世界\x1b[201~z\x1b[200~\x1b[201~\x7f\r";
  const auto whole = decode_all(stream);
  ASSERT_EQ(whole.size(), 25u);
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    InputBuffer buffer;
    std::vector<std::string> got;
    std::size_t at = 0;
    while (at < stream.size()) {
      std::size_t n = std::uniform_int_distribution<std::size_t>(1, 9)(rng);
      consume_input(buffer, std::string_view(stream).substr(at, n));
      at += n;
      for (auto& e : drain(buffer)) got.push_back(std::move(e));
    }
    ASSERT_EQ(got, whole) << "round " << round;
  }
}

TEST(InputDecoder, PasteEndMarkerCutAcrossChunksIsFound) {
  InputBuffer buffer;
  consume_input(buffer, "\x1b[200~" + std::string(5000, 'p') + "\x1b[2");
  EXPECT_TRUE(drain(buffer).empty());
  EXPECT_GT(buffer.paste_scan, 6u);
  consume_input(buffer, "01~k");
  auto events = drain(buffer);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].size(), std::string("paste []").size() + 5000);
  EXPECT_EQ(events[1], key_line(char_key('k')));
  EXPECT_EQ(buffer.paste_scan, 0u);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
