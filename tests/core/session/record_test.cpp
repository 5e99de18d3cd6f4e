// The record parser and writer: lines in, records or exact error texts out,
// and records written back as the same bytes.
#include "core/session/record.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/session/log.h"
#include "core/session/signature.h"

namespace vx::core::session {
namespace VX_UNITY_ID {

TEST(RecordParser, RefusesWithTheExactText) {
  struct Case {
    std::string line;
    std::string error;
  } cases[] = {
      {"", "the session line does not parse: UnexpectedEnd at offset 0"},
      {"[1]", "the session line does not parse: UnexpectedByte at offset 0"},
      {R"({"id":4294967296,"kind":"head"})", "record number out of range: 4294967296"},
      {R"({"id":-1,"kind":"head"})", "record number out of range: -1"},
      {R"({"\u0069d":1,"kind":"head"})", "the session record has no id field"},
      {R"({"id":1})", "the session record has no kind field"},
      {R"({"id":1,"kind":"later"})", "unknown kind of record `later`"},
      {R"({"id":1,"kind":"compact"})", "missing compact payload"},
      {R"({"id":1,"kind":"message","role":"system"})", "unknown role `system`"},
      {R"({"id":1,"kind":"message","blocks":[{"text":"x"}]})", "unknown block ``"},
      {R"({"id":1,"kind":"message","blocks":[{"t":"video"}]})", "unknown block `video`"},
      {R"({"id":1,"kind":"message","blocks":[{"t":"image","media":"image/bmp"}]})",
       "unknown attachment type `image/bmp`"},
      {R"({"id":1,"kind":"message","text":5})",
       "the session line does not parse: UnexpectedByte at offset 32"},
      {R"({"id":1,"kind":"compact","compact":[{"id":1,"kind":"summary","text":"s"},{"id":1,"kind":"todo","items":[]},{"id":1,"kind":"goal","goal":null}]})",
       "incomplete compact snapshot"},
      {R"({"id":1,"kind":"compact","compact":[{"id":1,"kind":"head"}]})", "invalid compact entry"},
      {R"({"id":1,"kind":"compact","compact":[{"id":1,"kind":"summary"}]})",
       "incomplete compact entry"},
      {R"({"id":1,"kind":"compact","compact":[{"id":1,"kind":"todo","items":[]}]})",
       "invalid compact snapshot"},
      {R"({"id":1,"kind":"compact","compact":[{"id":1,"kind":"summary","text":"","compact":[]}]})",
       "nested compact snapshot"},
      {R"({"id":1,"kind":"compact","compact":[{"id":1,"kind":"summary","text":""},{"id":1,"kind":"todo","items":[]},{"id":1,"kind":"goal","goal":null},{"id":1,"kind":"schedule","schedules":[]},{"id":1,"kind":"message","role":"user","blocks":[]},{"id":1,"kind":"model","model":"m","effort":"low"}]})",
       "invalid compact snapshot"},
  };
  for (const auto& c : cases) {
    auto r = parse_session_line(c.line);
    ASSERT_FALSE(r) << c.line;
    EXPECT_EQ(r.error(), c.error) << c.line;
  }
}

TEST(RecordParser, ToleratesWhatItMay) {
  auto head = parse_session_line(R"({"id":3,"kind":"head"} trailing)");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->record.kind, RecordKind::Head);
  EXPECT_EQ(head->id, 3u);
  EXPECT_FALSE(head->parent);
  EXPECT_EQ(head->time, 0u);

  auto msg = parse_session_line(
      R"({"kind":"mess\u0061ge","time":-5,"id":1,"id":2,"usage":{"in":1},"later":[1,{"a":2}]})");
  ASSERT_TRUE(msg) << msg.error();
  EXPECT_EQ(msg->record.kind, RecordKind::Message);
  EXPECT_EQ(msg->id, 2u);
  EXPECT_EQ(msg->time, 0u);
  EXPECT_EQ(msg->record.message.role, ai::Role::User);
  EXPECT_TRUE(msg->record.message.items.empty());

  auto model = parse_session_line(R"({"id":1,"kind":"model","model":"m","effort":"turbo"})");
  ASSERT_TRUE(model);
  EXPECT_EQ(model->record.effort, ai::EffortLevel::Off);

  auto blocks = parse_session_line(
      R"({"id":1,"kind":"message","blocks":[{"t":"text","text":"x","server":"web"},)"
      R"({"t":"image","media":"IMAGE/PNG","w":-3,"fnv":"zz","name":"a.png"},)"
      R"({"t":"document","media":"application/pdf","fnv":"00000000000000ff","sent":false},)"
      R"({"t":"image","media":"image/gif","fnv":"+1f"},]})");
  ASSERT_TRUE(blocks) << blocks.error();
  const auto& items = blocks->record.message.items;
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].kind, ai::ItemKind::Server);
  EXPECT_EQ(items[0].by, "");
  EXPECT_EQ(items[1].media(), ai::MediaKind::Png);
  EXPECT_EQ(items[1].width, 0u);
  EXPECT_EQ(items[1].hash, 0u);
  EXPECT_EQ(items[2].hash, 0u) << "a block not sent keeps no fingerprint";
  EXPECT_EQ(items[3].hash, 0x1fu);
}

// The ultra record's round is held within its 32-bit range, whatever number a hand edit
// left there; a value of another type is still the record's error.
TEST(RecordParser, UltraRoundIsHeldWithinItsRange) {
  const struct {
    const char* round;
    uint32_t want;
  } cases[] = {{"3", 3},
               {"-7", 0},
               {"4294967296", 4294967295u},
               {"99999999999999999999", 4294967295u},
               {"1e30", 4294967295u}};
  for (const auto& c : cases) {
    auto line = parse_session_line(std::string(R"({"id":1,"kind":"ultra","ultra":{"round":)") +
                                   c.round + R"(,"waiting":true}})");
    ASSERT_TRUE(line) << c.round << ": " << line.error();
    EXPECT_EQ(line->record.ultra.round, c.want) << c.round;
    EXPECT_TRUE(line->record.ultra.waiting) << c.round;
  }
  EXPECT_FALSE(parse_session_line(R"({"id":1,"kind":"ultra","ultra":{"round":"2"}})"));
}

// A line may carry keys of other kinds (a later version's, a hand edit): the
// record keeps only its own kind's slots, the rest stay as a fresh record's.
TEST(RecordParser, KeepsOnlyTheSlotsOfItsKind) {
  const std::string keys =
      R"("cwd":"/w","model":"m","text":"t","effort":"low","role":"assistant",)"
      R"("blocks":[{"t":"text","text":"b"}],"items":[{"x":1}],)"
      R"("goal":{"text":"g","turns":0,"minutes":0,"cents":0,"status":"running","done":0,"ran":0},)"
      R"("schedules":[{"id":"a","prompt":"p","at":5}],"commit":{"sha":"s","files":["f"]},)"
      R"("ultra":{"phase":"p","round":2},"signed":{"of":"turn","ms":7},)"
      R"("compact":[{"id":1,"kind":"summary","text":""},{"id":1,"kind":"todo","items":[]},)"
      R"({"id":1,"kind":"goal","goal":null},{"id":1,"kind":"schedule","schedules":[]}])";
  const LogRecord fresh;
  for (RecordKind kind :
       {RecordKind::Meta, RecordKind::Message, RecordKind::Summary, RecordKind::Compact,
        RecordKind::Model, RecordKind::Todo, RecordKind::Goal, RecordKind::Schedule,
        RecordKind::Ultra, RecordKind::Commit, RecordKind::Head, RecordKind::Signed}) {
    const std::string word(record_kind_word(kind));
    auto line = parse_session_line(R"({"id":1,"kind":")" + word + R"(",)" + keys + "}");
    ASSERT_TRUE(line) << word << ": " << line.error();
    const LogRecord& r = line->record;
    EXPECT_EQ(r.kind, kind);
    const auto is = [&](std::initializer_list<RecordKind> kinds) {
      return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
    };
    EXPECT_EQ(r.cwd, is({RecordKind::Meta}) ? "/w" : "") << word;
    EXPECT_EQ(r.model, is({RecordKind::Meta, RecordKind::Model}) ? "m" : "") << word;
    EXPECT_EQ(r.text, is({RecordKind::Summary}) ? "t" : "") << word;
    EXPECT_EQ(r.effort, is({RecordKind::Model}) ? ai::EffortLevel::Low : ai::EffortLevel::Off)
        << word;
    EXPECT_EQ(r.message.role, is({RecordKind::Message}) ? ai::Role::Assistant : ai::Role::User)
        << word;
    EXPECT_EQ(r.message.items.size(), is({RecordKind::Message}) ? 1u : 0u) << word;
    EXPECT_EQ(r.todo_json, is({RecordKind::Todo}) ? R"([{"x":1}])" : fresh.todo_json) << word;
    EXPECT_EQ(r.goal.has_value(), is({RecordKind::Goal})) << word;
    EXPECT_EQ(r.schedules.size(), is({RecordKind::Schedule}) ? 1u : 0u) << word;
    EXPECT_EQ(r.ultra.round, is({RecordKind::Ultra}) ? 2u : 0u) << word;
    EXPECT_EQ(r.commit.sha, is({RecordKind::Commit}) ? "s" : "") << word;
    EXPECT_EQ(r.signature.ms, is({RecordKind::Signed}) ? 7u : 0u) << word;
    EXPECT_EQ(r.compact.size(), is({RecordKind::Compact}) ? 4u : 0u) << word;
  }
}

// Every kind written and read back, then written again: the same bytes.
TEST(RecordWriter, RoundTrips) {
  std::vector<LogRecord> records;
  records.push_back(LogRecord::meta("/w\n", "m"));
  {
    ai::Message m;
    m.role = ai::Role::Assistant;
    m.items.push_back(ai::ContentItem::make_text("a \"q\" \x01"));
    m.items.push_back(ai::ContentItem::make_thinking("t", "sig", "by"));
    m.items.push_back(ai::ContentItem::make_tool_use("c1", "bash", "{\"x\":1}"));
    m.items.push_back(ai::ContentItem::make_server("web", "{}", "found"));
    ai::ContentItem img;
    img.kind = ai::ItemKind::Image;
    img.flag = static_cast<uint8_t>(ai::MediaKind::Webp);
    img.name = "i";
    img.path = "/i.webp";
    img.width = 3;
    img.height = 4;
    img.size = 99;
    // Read back from a log, a block is never "sent", and a block that was
    // not sent keeps no fingerprint: only such a block round-trips exactly.
    img.hash = 0;
    m.items.push_back(img);
    records.push_back(LogRecord::of_message(m));
  }
  {
    ai::Message m;
    m.items.push_back(ai::ContentItem::make_tool_result("c1", "out", true));
    ai::ContentItem noted = ai::ContentItem::make_tool_result("c2", "out", false);
    noted.note = "<note from=\"vexmoor\">n</note>";  // the harness's note, kept apart
    m.items.push_back(noted);
    records.push_back(LogRecord::of_message(m));
  }
  records.push_back(LogRecord::summary("s"));
  records.push_back(LogRecord::model_change("m", ai::EffortLevel::XHigh));
  LogRecord todo;
  todo.kind = RecordKind::Todo;
  todo.todo_json = R"([{"id":1,"text":"a","state":"todo","by":"model"}])";
  records.push_back(todo);
  LogRecord goal;
  goal.kind = RecordKind::Goal;
  records.push_back(goal);
  goal.goal = GoalState{};
  goal.goal->text = "pass";
  goal.goal->trail.log.push_back(GoalTurnEntry{1, "h", "r", "o", true, false, true, 5, 0});
  goal.goal->trail.seen = {18446744073709551615ull};
  goal.goal->trail.swaps.push_back(GoalSwap{2, std::nullopt, "m2", true});
  goal.goal->trail.push = GoalPush{GoalPushKind::Rethink, "why"};
  records.push_back(goal);
  LogRecord ultra;
  ultra.kind = RecordKind::Ultra;
  records.push_back(ultra);
  ultra.ultra = UltraState{"plan", 2, "r", true, false, true};
  records.push_back(ultra);
  LogRecord commit;
  commit.kind = RecordKind::Commit;
  commit.commit = CommitRecord{"abc", "", {"f"}};
  records.push_back(commit);
  LogRecord sig;
  sig.kind = RecordKind::Signed;
  sig.signature = new_signature("m1");
  sig.signature.of = SignatureOfKind::Task;
  sig.signature.task_id = "t1";
  sig.signature.cost = 0;
  sig.signature.request = PricedUsage{5, 1, 2, 0, 3, 0, 0, true};
  records.push_back(sig);
  LogRecord compact;
  compact.kind = RecordKind::Compact;
  compact.compact = {LogRecord::summary("s"), todo, goal, LogRecord{}, records[1]};
  compact.compact[3].kind = RecordKind::Schedule;
  records.push_back(compact);
  records.push_back(LogRecord::head());

  for (const auto& r : records) {
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    json::jsonw_u64(json::jsonw_key(w, "id"), 7);
    write_record_fields(r, w);
    json::jsonw_end_object(w);
    auto parsed = parse_session_line(w.buf);
    ASSERT_TRUE(parsed) << w.buf << "\n" << parsed.error();
    json::JsonWriter again;
    json::jsonw_begin_object(again);
    json::jsonw_u64(json::jsonw_key(again, "id"), 7);
    write_record_fields(parsed->record, again);
    json::jsonw_end_object(again);
    EXPECT_EQ(again.buf, w.buf);
    EXPECT_EQ(w.buf.find('\n'), std::string::npos);
  }
}

TEST(RecordWriter, ExactForms) {
  auto fields = [](const LogRecord& r) {
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    write_record_fields(r, w);
    json::jsonw_end_object(w);
    return w.buf;
  };
  LogRecord ultra;
  ultra.kind = RecordKind::Ultra;
  EXPECT_EQ(fields(ultra), R"({"kind":"ultra","ultra":{}})");
  LogRecord goal;
  goal.kind = RecordKind::Goal;
  EXPECT_EQ(fields(goal), R"({"kind":"goal","goal":null})");
  ai::Message m;
  m.items.push_back(ai::ContentItem::make_tool_use("a", "n", "{}"));
  EXPECT_EQ(
      fields(LogRecord::of_message(m)),
      R"({"kind":"message","role":"user","blocks":[{"t":"tool_use","id":"a","name":"n","args":"{}"}]})");
}

TEST(Signature, WritesReadsAndFormats) {
  json::JsonWriter w;
  json::jsonw_begin_object(w);
  write_signature_fields(new_signature("m"), w);
  json::jsonw_end_object(w);
  EXPECT_EQ(w.buf, R"({"of":"turn","by":[{"model":"m"}],"ms":0,"input":0,"output":0})");

  json::JsonCursor c(R"({"id":"t1","of":"turn","ms":-5,"input":"12","output":1.5})");
  auto s = read_signature_object(c);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->of, SignatureOfKind::Turn);
  EXPECT_EQ(s->ms, 0u);
  EXPECT_EQ(s->input, 0u);
  EXPECT_EQ(s->output, 0u);
  json::JsonCursor c2(R"({"of":"task","id":"t1"})");
  EXPECT_EQ(read_signature_object(c2)->task_id, "t1");
  json::JsonCursor bad(R"({"in":1.5})");
  EXPECT_FALSE(read_log_usage(bad));
  EXPECT_FALSE(parse_signature_event(R"({"type":"note"})"));
  EXPECT_TRUE(parse_signature_event(R"({"type":"signature"})"));

  Signature line = new_signature("m1");
  line.by[0].effort = ai::EffortLevel::High;
  line.ms = 12345;
  line.input = 10000;
  line.output = 2345;
  line.thinking = 500;
  line.cost = 20'000'000'000ull;
  EXPECT_EQ(format_signature_line(line),
            "m1 \u00b7 high \u00b7 12.3s \u00b7 12.3k tok (thinking 500) \u00b7 ~$0.02");

  struct Count {
    uint64_t n;
    const char* text;
  } counts[] = {{999, "999"},          {1000, "1.0k"},       {99'999, "99.9k"},
                {100'000, "100k"},     {999'999, "999k"},    {1'000'000, "1.0M"},
                {99'999'999, "99.9M"}, {100'000'000, "100M"}};
  for (const auto& c : counts) {
    std::string out;
    format_token_count(out, c.n);
    EXPECT_EQ(out, c.text);
  }
  struct Dur {
    uint64_t ms;
    const char* text;
  } durs[] = {{999, "0.9s"},
              {59'999, "59.9s"},
              {60'000, "1m 00s"},
              {3'599'999, "59m 59s"},
              {3'600'000, "1h 00m"}};
  for (const auto& d : durs) {
    std::string out;
    format_duration_ms(out, d.ms);
    EXPECT_EQ(out, d.text);
  }
  struct Money {
    uint64_t cost;
    const char* text;
  } money[] = {{1'234'567'890'123, "~$1.23"},   {4'999'999'999, "~<$0.01"},
               {5'000'000'000, "~$0.01"},       {123'456'000'000'000, "~$123"},
               {99'994'999'999'999, "~$99.99"}, {99'995'000'000'000, "~$100"}};
  for (const auto& m : money) {
    std::string out;
    format_money_approx(out, m.cost, false);
    EXPECT_EQ(out, m.text);
  }
  // Rounding at the cent and at $100; the top of the range must not wrap
  // round to "<$0.01".
  struct Dollars {
    uint64_t amount;
    const char* text;
  } dollars[] = {{0, "<$0.01"},
                 {9'999'999'999, "$0.01"},
                 {1'000'000'000'000, "$1.00"},
                 {100'004'999'999'999, "$100"},
                 {UINT64_MAX, "$18446744"}};
  for (const auto& d : dollars) {
    std::string out = "x";
    push_dollars(d.amount, out);
    EXPECT_EQ(out, std::string("x") + d.text) << d.amount;
  }
  std::string day;
  format_day_month(day, 1772323200, 1772323200);  // 2026-03-01
  EXPECT_EQ(day, "01.03");
  day.clear();
  format_day_month(day, 1767139200, 1772323200);  // 2025-12-31
  EXPECT_EQ(day, "31.12.25");
}

}  // namespace
}  // namespace vx::core::session

namespace vx::core::session {
namespace VX_UNITY_ID {

std::optional<GoalState> goal_of(const std::string& value) {
  auto line = parse_session_line(R"({"id":1,"kind":"goal","goal":)" + value + "}");
  EXPECT_TRUE(line) << value << ": " << line.error();
  return line ? line->record.goal : std::nullopt;
}

TEST(GoalReader, ClampsAndNormalises) {
  EXPECT_FALSE(goal_of("null"));
  EXPECT_FALSE(goal_of(R"({"text":"   "})"));

  auto paused = goal_of(R"({"text":"ship it","status":"paused"})");
  ASSERT_TRUE(paused);
  EXPECT_EQ(paused->state, GoalRunState::Paused);
  EXPECT_EQ(paused->stop, GoalStopKind::Resumed);

  auto running = goal_of(R"({"text":"x","status":"running","why":"error","reason":"boom"})");
  EXPECT_EQ(running->state, GoalRunState::Running);
  EXPECT_EQ(running->reason, "");
  auto looping = goal_of(R"({"text":"x","status":"stopped","why":"looping","reason":"r"})");
  EXPECT_EQ(looping->stop, GoalStopKind::Looping);
  EXPECT_EQ(looping->reason, "");
  EXPECT_EQ(goal_of(R"({"text":"x","status":"stopped","why":"judge","reason":"r"})")->reason, "r");

  auto counts = goal_of(R"({"text":"x","turns":-4,"cents":99999999999,"ran":-1})");
  EXPECT_EQ(counts->turns, 0u);
  EXPECT_EQ(counts->cents, 4294967295u);
  EXPECT_EQ(counts->ran_ms, 0u);

  std::string tried, log;
  for (int i = 0; i < 10; ++i) tried += R"({"way":"w)" + std::to_string(i) + R"("},)";
  for (int i = 0; i < 600; ++i) log += R"({"h":"  a   b  ","turn":)" + std::to_string(i) + "},";
  auto trail =
      goal_of(R"({"text":"x","trail":{"tried":[)" + tried +
              R"(],"press":5,"idle":9,"repeats":200,"seen":["12","+7","-3","x"],)"
              R"("blocked":["Needs a key.","needs   a KEY"],"log":[)" +
              log + R"(],"swaps":[{"turn":"3","new":"m"},{"new":""}],"push":{"kind":"nope"}}})");
  ASSERT_TRUE(trail);
  const GoalTrail& t = trail->trail;
  ASSERT_EQ(t.tried.size(), 8u);
  EXPECT_EQ(t.tried[0].way, "w2");
  EXPECT_EQ(t.press, 2);
  EXPECT_EQ(t.idle, 6);
  EXPECT_EQ(t.repeats, 3);
  EXPECT_EQ(t.seen, (std::vector<uint64_t>{12, 7}));
  EXPECT_EQ(t.blocked, std::vector<std::string>{"needs a key"});
  ASSERT_EQ(t.log.size(), 500u);
  EXPECT_EQ(t.log[0].turn, 100u);
  EXPECT_EQ(t.log[0].h, " a b ");
  ASSERT_EQ(t.swaps.size(), 1u);
  EXPECT_EQ(t.swaps[0].turn, 0u);
  EXPECT_FALSE(t.push);

  // A damaged trail goes alone; the goal stays.
  auto damaged = goal_of(R"({"text":"x","turns":3,"trail":{"log":[{"r":"no h"}]}})");
  ASSERT_TRUE(damaged);
  EXPECT_EQ(damaged->turns, 3u);
  EXPECT_EQ(damaged->trail, GoalTrail{});
  // A fault outside the trail fails the line.
  EXPECT_FALSE(parse_session_line(R"({"id":1,"kind":"goal","goal":{"text":1}})"));
}

TEST(GoalWriter, TrailLogKeepsTheLast500) {
  GoalState g;
  g.text = "t";
  for (uint32_t i = 1; i <= 501; ++i) g.trail.log.push_back(GoalTurnEntry{i, "h", "", ""});
  json::JsonWriter w;
  write_goal_object(g, w);
  EXPECT_EQ(w.buf.find("{\"turn\":1,"), std::string::npos);
  EXPECT_NE(w.buf.find("{\"turn\":2,"), std::string::npos);
  GoalState plain;
  plain.text = "t";
  json::JsonWriter p;
  write_goal_object(plain, p);
  EXPECT_EQ(p.buf,
            R"({"text":"t","turns":0,"minutes":0,"cents":0,"status":"running","done":0,"ran":0})");
}

}  // namespace
}  // namespace vx::core::session

namespace vx::core::session {
namespace VX_UNITY_ID {

std::vector<ScheduleEntry> schedules_of(const std::string& entries) {
  auto line = parse_session_line(R"({"id":1,"kind":"schedule","schedules":[)" + entries + "]}");
  EXPECT_TRUE(line) << entries << ": " << line.error();
  return line ? line->record.schedules : std::vector<ScheduleEntry>{};
}

TEST(ScheduleReader, KeepsWhatCanStand) {
  auto s = schedules_of(
      R"({"id":"a","prompt":"p","cron":"0 9 * * 1","at":5},)"
      R"({"id":"b","prompt":"p","cron":"not cron"},)"
      R"({"id":"c","prompt":"p","every":0},)"
      R"({"id":"d","prompt":"p","anchor":100,"status":"armed","why":"x"},)"
      R"({"id":"e","prompt":"p"},)"
      R"({"id":"","prompt":"p","at":1},)"
      R"({"id":"f","prompt":"p","at":1,"status":"stopped","why":"x","fails":1000,"runs":-2,)"
      R"("colour":"red","history":[)" +
      [] {
        std::string h;
        for (int i = 0; i < 20; ++i) h += R"({"slot":1,"mark":"weird"},)";
        return h;
      }() +
      "]}");
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0].when.kind, ScheduleWhen::Kind::Cron);
  EXPECT_EQ(s[1].when.kind, ScheduleWhen::Kind::Every);
  EXPECT_EQ(s[1].when.every, 1u);
  EXPECT_EQ(s[1].when.anchor, 0);
  EXPECT_EQ(s[2].when.every, 60u);
  EXPECT_EQ(s[2].when.anchor, 100);
  EXPECT_EQ(s[2].why, "");
  const auto& f = s[3];
  EXPECT_EQ(f.state, ScheduleEntry::State::Paused);
  EXPECT_EQ(f.why, "x");
  EXPECT_EQ(f.fails, 255);
  EXPECT_EQ(f.runs, 0u);
  EXPECT_EQ(f.history.size(), 16u);
  EXPECT_EQ(f.history[0].mark, 0);
  EXPECT_EQ(f.kept, R"("colour":"red")");

  json::JsonWriter w;
  write_schedule_list({f}, w);
  EXPECT_TRUE(w.buf.ends_with(R"(,"colour":"red"}])")) << w.buf;
  json::JsonCursor c(w.buf);
  auto back = read_schedule_list(c);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->at(0), f);

  EXPECT_FALSE(parse_session_line(R"({"id":1,"kind":"schedule","schedules":[1]})"));
  EXPECT_FALSE(parse_session_line(R"({"id":1,"kind":"schedule","schedules":[{"id":2}]})"));
}

}  // namespace
}  // namespace vx::core::session
