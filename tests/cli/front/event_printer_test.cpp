#include "cli/front/event_printer.h"

#include <gtest/gtest.h>

#include "json/json.h"

namespace vx::cli {
namespace VX_UNITY_ID {

struct Captured {
  std::string out;
  int flushes = 0;
};

class CaptureSink final : public PrinterSink {
 public:
  explicit CaptureSink(Captured& c) : c_(c) {}
  void write(std::string_view b) override { c_.out.append(b); }
  void flush() override { ++c_.flushes; }

 private:
  Captured& c_;
};

EventPrinter printer(Captured& c, bool json, bool strip = false) {
  return EventPrinter(std::make_unique<CaptureSink>(c), json, strip);
}

core::TurnEvent text(std::string t) {
  return core::TurnEvent::notice(core::TurnEventKind::Text, t);
}

TEST(EventPrinter, TextNotesStartOnTheirOwnLine) {
  struct Case {
    std::vector<std::string> texts;
    std::string note;
    std::string want;
  };
  const Case cases[] = {
      {{"abc"}, "done", "abc\n\xC2\xB7 done\n"},
      {{"abc\n"}, "done", "abc\n\xC2\xB7 done\n"},
      {{}, "first", "\xC2\xB7 first\n"},
      {{"a", ""}, "n", "a\n\xC2\xB7 n\n"},
  };
  for (const Case& k : cases) {
    Captured c;
    EventPrinter p = printer(c, false);
    for (const auto& t : k.texts) p.print_event(text(t));
    p.print_note(k.note);
    p.finish();
    EXPECT_EQ(c.out, k.want);
  }
}

TEST(EventPrinter, FinishEndsAnOpenLineOnce) {
  Captured c;
  EventPrinter p = printer(c, false);
  p.print_event(text("Hi"));
  p.finish();
  p.finish();
  EXPECT_EQ(c.out, "Hi\n");
  EXPECT_EQ(c.flushes, 2);
}

TEST(EventPrinter, TerminalOutputEscapesControlsButKeepsLineFeeds) {
  Captured tty, file;
  EventPrinter a = printer(tty, false, true);
  EventPrinter b = printer(file, false, false);
  for (EventPrinter* p : {&a, &b}) {
    p->print_event(text("a\x1b[31m\nb\x07"));
    p->finish();
  }
  EXPECT_EQ(tty.out, "a^[[31m\nb^G\n");  // the escaped bell still left the line open
  EXPECT_EQ(file.out, "a\x1b[31m\nb\x07\n");
}

TEST(EventPrinter, JsonLinesParseAndSkipSilentKinds) {
  Captured c;
  EventPrinter p = printer(c, true);
  p.print_event(core::TurnEvent::notice(core::TurnEventKind::Meta, ""));
  p.print_event(text("hi \"q\" \\ \n"));
  core::TurnEvent start;
  start.kind = core::TurnEventKind::ToolStart;
  start.id = "t1";
  start.name = "read";
  start.text = " {\"path\":\"README.md\"} ";
  p.print_event(start);
  core::TurnEvent wait = core::TurnEvent::notice(core::TurnEventKind::Wait, "x");
  p.print_event(wait);
  p.print_note("a \"b\"\nc");
  p.print_error("boom");
  p.finish();
  std::vector<std::string> lines;
  size_t from = 0;
  for (size_t nl; (nl = c.out.find('\n', from)) != std::string::npos; from = nl + 1)
    lines.push_back(c.out.substr(from, nl - from));
  ASSERT_EQ(lines.size(), 4u) << c.out;
  EXPECT_EQ(lines[0], R"({"type":"text","text":"hi \"q\" \\ \n"})");
  // One object on one line passes as the model sent it, blanks and all.
  EXPECT_EQ(lines[1],
            R"({"type":"tool_start","id":"t1","name":"read","args": {"path":"README.md"} })");
  EXPECT_EQ(lines[2], R"({"type":"note","text":"a \"b\"\nc"})");
  EXPECT_EQ(lines[3], R"({"type":"error","message":"boom"})");
  for (const auto& l : lines) {
    json::JsonCursor cur(l);
    EXPECT_TRUE(json::json_skip_value(cur)) << l;
  }
}

TEST(EventPrinter, ArgumentsThatAreNotOneObjectGoAsAString) {
  Captured c;
  EventPrinter p = printer(c, true);
  core::TurnEvent start;
  start.kind = core::TurnEventKind::ToolStart;
  start.name = "bash";
  start.text = "{\"a\":1} {\"b\":2}";
  p.print_event(start);
  EXPECT_NE(c.out.find(R"("args":"{\"a\":1} {\"b\":2}")"), std::string::npos) << c.out;
}

TEST(EventPrinter, SignatureOnlyInJsonMode) {
  core::session::Signature s = core::session::new_signature("m");
  Captured t, j;
  printer(t, false).print_signature(s);
  printer(j, true).print_signature(s);
  EXPECT_EQ(t.out, "");
  EXPECT_EQ(j.out.rfind("{\"type\":\"signature\"", 0), 0u) << j.out;
}

TEST(CapturingSink, PassesBytesOnAndKeepsAReadableCopy) {
  Captured c;
  CaptureSink inner(c);
  CapturingSink capture(inner);
  capture.write("ab\xFF");
  capture.write("c\n");
  capture.flush();
  EXPECT_EQ(c.out,
            "ab\xFF"
            "c\n");
  EXPECT_EQ(c.flushes, 1);
  EXPECT_EQ(capture.kept(),
            "ab\xEF\xBF\xBD"
            "c\n");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::cli
