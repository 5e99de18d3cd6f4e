// The session catalogue: what a refresh reads, appends and rewrites.
#include "core/session/catalog.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/goal/ultra.h"
#include "core/session/recorder.h"
#include "core/session/resume_list.h"
#include "core/session/tree.h"
#include "support/temp_home.h"

namespace vx::core::session {
namespace VX_UNITY_ID {

using test::read_file;
using test::TempDir;
using test::write_file;

size_t line_count(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

void make_session(const std::string& path, const std::string& ask) {
  auto r = new_session_recorder(path, "/p", "m");
  ai::Message m;
  m.items.push_back(ai::ContentItem::make_text(ask));
  ASSERT_TRUE(recorder_append(r, {m}, 1));
  ASSERT_TRUE(finish_session(r));
}

TEST(SessionCatalog, EmptyAndMissingDirectories) {
  TempDir d;
  EXPECT_TRUE(refresh_catalog((d.path() / "none").string(), 10, true).empty());
  EXPECT_FALSE(std::filesystem::exists(d.path() / "none"));
  usleep(60'000);
  EXPECT_TRUE(refresh_catalog(d.path().string(), 10, true).empty());
  EXPECT_EQ(read_file(d.path() / "catalog").rfind("{\"listed\":", 0), 0u);
  EXPECT_FALSE(most_recent_session(d.path().string()));
}

TEST(SessionCatalog, FollowsLogsAndUse) {
  TempDir d;
  const std::string dir = d.path().string();
  make_session(dir + "/20260101-000001.jsonl", "first");
  make_session(dir + "/20260101-000002.jsonl", "second");
  write_file(d.path() / "20260101-000003.jsonl", "");  // a log without records
  usleep(60'000);
  auto all = refresh_catalog(dir, 10, true);
  ASSERT_EQ(all.size(), 3u);
  auto listed = refresh_catalog(dir, 10, false);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].title, "second");

  // A stub with a later use brings a session to the front without reading it.
  append_catalog_line(dir, "{\"id\":\"20260101-000001\",\"used\":99999999999999}\n");
  listed = refresh_catalog(dir, 10, false);
  EXPECT_EQ(listed[0].id, "20260101-000001");
  EXPECT_EQ(listed[0].used, 99999999999999u);

  // A log that grew is summarized again.
  const std::string before = read_file(d.path() / "catalog");
  {
    auto resumed = resume_session_log(dir + "/20260101-000002.jsonl");
    ASSERT_TRUE(resumed);
    auto conv = resumed->loaded.messages;
    ai::Message m;
    m.items.push_back(ai::ContentItem::make_text("third ask"));
    conv.push_back(m);
    ASSERT_TRUE(recorder_append(resumed->recorder, conv, conv.size()));
    ASSERT_TRUE(sync_session_log(resumed->recorder));
  }
  listed = refresh_catalog(dir, 10, false);
  auto second = std::find_if(listed.begin(), listed.end(),
                             [](const CatalogEntry& e) { return e.id == "20260101-000002"; });
  ASSERT_NE(second, listed.end());
  EXPECT_EQ(second->asked, "third ask");
  EXPECT_EQ(second->requests, 2u);

  // A log that is gone leaves the list at the next listing.
  ::unlink((dir + "/20260101-000001.jsonl").c_str());
  usleep(60'000);
  listed = refresh_catalog(dir, 10, true);
  EXPECT_EQ(listed.size(), 2u);
}

// The writer's summary at exit comes from the entries it holds, not from a
// second reading of the index, and takes a long answer's preview from its
// note: both must agree with a reading of the log on a resumed, grown log.
// The harness's own texts before the person's words (ultra's framing, a
// shell note) never title a session: the list is searched by what was typed.
TEST(SessionCatalog, TitledByThePersonsWordsNotTheHarnesssFraming) {
  TempDir d;
  const std::string dir = d.path().string();
  auto r = new_session_recorder(dir + "/20260101-000001.jsonl", "/p", "m");
  ai::Message m;
  m.items.push_back(ai::ContentItem::make_text(ultra_frame(UltraFrame::CycleStart)));
  m.items.push_back(ai::ContentItem::make_text("remember the parser"));
  ASSERT_TRUE(recorder_append(r, {m}, 1));
  ASSERT_TRUE(finish_session(r));
  usleep(60'000);
  auto listed = refresh_catalog(dir, 10, false);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].title, "remember the parser");
}

// A nudge the harness sent as a user message (an answer without its ultra
// line) is not the request the list shows, though it counts as every user
// message without tool results does.
TEST(SessionCatalog, AskedIsThePersonsOwnAndEveryRequestCounts) {
  TempDir d;
  const std::string dir = d.path().string();
  auto r = new_session_recorder(dir + "/20260101-000001.jsonl", "/p", "m");
  auto text = [](ai::Role role, const std::string& t) {
    ai::Message m;
    m.role = role;
    m.items.push_back(ai::ContentItem::make_text(t));
    return m;
  };
  const std::vector<ai::Message> conv = {text(ai::Role::User, "first thing"),
                                         text(ai::Role::Assistant, "done"),
                                         text(ai::Role::User, "second thing"),
                                         text(ai::Role::Assistant, "no marker"),
                                         text(ai::Role::User, ultra_frame(UltraFrame::MissingLine)),
                                         text(ai::Role::Assistant, "ULTRA: done")};
  ASSERT_TRUE(recorder_append(r, conv, conv.size()));
  ASSERT_TRUE(finish_session(r));
  usleep(60'000);
  auto listed = refresh_catalog(dir, 10, false);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].asked, "second thing");
  EXPECT_EQ(listed[0].requests, 3u);
  // An answer of marker lines alone shows nothing: the answer before it is the last one read.
  EXPECT_EQ(listed[0].answered, "no marker");
}

// The list of sessions to resume holds every session of the directory, not the
// newest fifty, and quotes an answer from its first line a person reads.
TEST(SessionCatalog, ResumeListHoldsEverySessionAndNoMarkerLine) {
  TempDir d;
  const std::string dir = d.path().string();
  for (int i = 0; i < 60; ++i)
    make_session(fmt::format("{}/20260101-{:06}.jsonl", dir, i + 1), fmt::format("ask {}", i));
  auto r = new_session_recorder(dir + "/20260102-000001.jsonl", "/p", "m");
  std::vector<ai::Message> conv(2);
  conv[0].items.push_back(ai::ContentItem::make_text("make it work"));
  conv[1].role = ai::Role::Assistant;
  conv[1].items.push_back(ai::ContentItem::make_text(
      "**ULTRA: goal**\nGOAL: the tests pass\nand stay green\nCHECK: make test\n\nOn it now."));
  ASSERT_TRUE(recorder_append(r, conv, conv.size()));
  ASSERT_TRUE(finish_session(r));
  usleep(60'000);
  const auto listed = resume_list(dir, "20260101-000007", 1'780'000'000'000);
  ASSERT_EQ(listed.size(), 60u);
  const auto ultra = std::find_if(listed.begin(), listed.end(), [](const ResumeListEntry& e) {
    return e.id == "20260102-000001";
  });
  ASSERT_NE(ultra, listed.end());
  EXPECT_EQ(ultra->answered, "On it now.");
  // Its first request has words: the title is theirs.
  EXPECT_EQ(ultra->title, "make it work");

  // A first request of an attachment alone takes its title from the answer,
  // from the answer's first line a person reads.
  auto shot = new_session_recorder(dir + "/20260103-000001.jsonl", "/p", "m");
  ai::ContentItem image;
  image.kind = ai::ItemKind::Image;
  image.flag = static_cast<uint8_t>(ai::MediaKind::Png);
  image.name = "shot.png";
  image.path = "/p/shot.png";
  image.size = 4;
  image.data = std::make_shared<const std::string>("\x89PNG");
  conv[0].items = {image, ai::ContentItem::make_text("shot.png")};
  conv[1].items = {ai::ContentItem::make_text("ULTRA: done\n\nIt shows a red square.")};
  ASSERT_TRUE(recorder_append(shot, conv, conv.size()));
  ASSERT_TRUE(finish_session(shot));
  usleep(60'000);
  const auto again = resume_list(dir, "", 1'780'000'000'000);
  const auto titled = std::find_if(again.begin(), again.end(), [](const ResumeListEntry& e) {
    return e.id == "20260103-000001";
  });
  ASSERT_NE(titled, again.end());
  EXPECT_EQ(titled->title, "It shows a red square.");
  EXPECT_EQ(titled->asked, "[attachment shot.png]");
  EXPECT_TRUE(std::any_of(listed.begin(), listed.end(),
                          [](const ResumeListEntry& e) { return e.title == "ask 0"; }));
  EXPECT_EQ(past_marker_lines("ULTRA: wait"), "");
  EXPECT_EQ(past_marker_lines("```\nULTRA: x\n```"), "```\nULTRA: x\n```");
}

// A request made of a reference to an attached image is the attachment's
// label, whichever way the reference was written (with its "@" or, as `-p`
// keeps it, without); other words stay.
TEST(SessionCatalog, AnAtReferenceToAnAttachmentIsItsLabel) {
  struct Case {
    std::string_view written;
    std::string_view shown;
    bool labels;
  };
  for (const Case& c :
       {Case{"@shot.png", "[attachment shot.png]", true},
        Case{"@./pics/shot.png", "[attachment shot.png]", true},
        Case{"shot.png", "[attachment shot.png]", true},
        Case{"see @pics/shot.png now", "see now", false}, Case{"@hot.png", "@hot.png", false}}) {
    std::vector<ai::ContentItem> blocks{ai::ContentItem::make_text(std::string(c.written))};
    ai::ContentItem image;
    image.kind = ai::ItemKind::Image;
    image.name = "shot.png";
    image.path = "/home/p/proj/pics/shot.png";
    blocks.push_back(std::move(image));
    const auto [text, labels] = request_display_text(blocks);
    EXPECT_EQ(text, c.shown) << c.written;
    EXPECT_EQ(labels, c.labels) << c.written;
  }
}

// The rows' day classes: pinned before any day, then today, yesterday and
// older by the local calendar, not by 24-hour spans.
TEST(SessionCatalog, DayClassesOfTheRows) {
  const std::uint64_t now = 1'780'000'000'000;
  const std::uint64_t day = 86'400'000;
  struct Case {
    bool marked;
    std::uint64_t used;
    std::uint8_t want;
  };
  for (const Case& c :
       {Case{true, now - 9 * day, 1}, Case{false, now, 2}, Case{false, now + day, 4},
        Case{false, now - day, 3}, Case{false, now - 2 * day, 4}, Case{false, 0, 4}})
    EXPECT_EQ(day_class(c.marked, c.used, now), c.want) << c.used;
}

TEST(SessionCatalog, WriterSummaryAgreesWithTheIndexOnDisk) {
  TempDir d;
  const std::string path = (d.path() / "20260101-000001.jsonl").string();
  make_session(path, "first");
  auto resumed = resume_session_log(path);
  ASSERT_TRUE(resumed);
  auto conv = resumed->loaded.messages;
  for (const char* ask : {"second", "third"}) {
    ai::Message m;
    m.items.push_back(ai::ContentItem::make_text(ask));
    conv.push_back(m);
    ASSERT_TRUE(recorder_append(resumed->recorder, conv, conv.size()));
  }
  std::string answer = "\n  \nThe long answer begins here";
  while (answer.size() < 3 * 1024 * 1024) answer += " and goes on";
  conv.push_back(ai::Message{ai::Role::Assistant, {ai::ContentItem::make_text(answer)}});
  ASSERT_TRUE(recorder_append(resumed->recorder, conv, conv.size()));
  ASSERT_TRUE(sync_session_log(resumed->recorder));
  const LogFile& log = *resumed->recorder.log;
  ASSERT_EQ(log.long_records.size(), 1u);
  const auto held = summarize_log(path, &log.entries, &log.long_records);
  const auto read = summarize_log(path);
  ASSERT_TRUE(held && read);
  EXPECT_EQ(held->first, read->first);
  EXPECT_EQ(held->second.records, read->second.records);
  EXPECT_EQ(held->second.asked, "third");
  EXPECT_EQ(held->second.asked, read->second.asked);
  EXPECT_TRUE(held->second.answered.starts_with("The long answer begins here and goes on"));
  EXPECT_EQ(held->second.answered, read->second.answered);
  EXPECT_EQ(held->second.last, read->second.last);
  EXPECT_EQ(held->second.requests, read->second.requests);
  ASSERT_TRUE(finish_session(resumed->recorder));
}

TEST(SessionCatalog, RewritesOnlyPastItsBound) {
  TempDir d;
  const std::string dir = d.path().string();
  for (int i = 0; i < 10; ++i)
    make_session(dir + "/2026010" + std::to_string(i) + "-000000.jsonl", "x");
  usleep(60'000);
  (void)refresh_catalog(dir, 100, true);
  auto pad_to = [&](size_t lines) {
    std::string text = read_file(d.path() / "catalog");
    while (line_count(text) < lines) text += "{\"id\":\"20260100-000000\",\"used\":1}\n";
    write_file(d.path() / "catalog", text);
  };
  pad_to(84);
  (void)refresh_catalog(dir, 100, true);
  EXPECT_GE(line_count(read_file(d.path() / "catalog")), 84u);
  pad_to(85);
  (void)refresh_catalog(dir, 100, true);
  EXPECT_EQ(line_count(read_file(d.path() / "catalog")), 11u);  // a listing line and 10 entries
  EXPECT_FALSE(std::filesystem::exists(d.path() / ("catalog." + std::to_string(::getpid()))));
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core::session
