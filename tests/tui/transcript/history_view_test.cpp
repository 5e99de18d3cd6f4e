// A history shown again, as rows: a letter from another session without its
// framing (and none at all when the framing is cut short), attachments with
// and without their bytes, an advice note as the advisor's block, harness
// notes and todo blocks left out, and the journal's commit and spend lines
// where they were recorded; the note lines of a goal's answers left out, as
// they were while the goal ran.
#include "tui/transcript/history_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/goal/note.h"
#include "core/peer/preamble.h"
#include "core/turn/harness_texts.h"
#include "core/worker/commands.h"
#include "platform/env.h"
#include "tui/app/screen.h"
#include "tui/app/state.h"
#include "tui/text/window.h"

namespace vx::tui {
namespace VX_UNITY_ID {

App plain_app() {
  std::vector<platform::EnvPair> env{{"NO_COLOR", "1"}};
  platform::PairListEnv lookup(std::move(env));
  AppOptions options;
  options.columns = 100;
  return new_app(options, lookup);
}

std::string rows_of(const App& app) {
  std::string out;
  for (const auto& row : app.transcript.pending_rows) out += row + "\n";
  return out;
}

ai::Message person(std::vector<ai::ContentItem> items) {
  return {ai::Role::User, std::move(items)};
}

TEST(HistoryView, LettersAttachmentsAdviceAndNotes) {
  const std::string letter = std::string(core::kPeerMessageOpen) +
                             "m-1 from ana (/w); answer]\n  hello\n    indented\n" +
                             std::string(core::kPeerYoloPreamble);
  const std::string cut = std::string(core::kPeerMessageOpen) + "m-2 from bo]\n  gone\n" +
                          std::string(core::kPeerPreamble).substr(0, 60);
  ai::ContentItem kept;
  kept.kind = ai::ItemKind::Image;
  kept.name = "kept.png";
  kept.data = std::make_shared<const std::string>("png");
  ai::ContentItem lost = kept;
  lost.name = "lost.png";
  lost.data = nullptr;
  const std::string advice =
      "[Advice from model sage@anthropic on the question \"which way is better for the cache "
      "and the index both?\"]\nTake the left one.\n" +
      std::string(core::kAdviceSuffix);
  std::vector<ai::Message> history = {
      person({ai::ContentItem::make_text(letter)}),
      person({ai::ContentItem::make_text(cut)}),
      person({kept, lost, ai::ContentItem::make_text("<todo>\n[]\n</todo>"),
              ai::ContentItem::make_text("look at these")}),
      {ai::Role::Assistant, {ai::ContentItem::make_text("Seen.")}},
      person({ai::ContentItem::make_text(advice)}),
  };
  core::session::TranscriptNote commit;
  commit.position = 3;
  commit.commit = core::session::CommitRecord{"abcdef1234", "fix the thing", {"a.txt"}};
  core::session::TranscriptNote fold;
  fold.position = 3;
  fold.signature = core::session::new_signature("claude-x");
  fold.signature->of = core::session::SignatureOfKind::Fold;
  core::session::TranscriptNote turn;
  turn.position = 9;
  turn.signature = core::session::new_signature("claude-x");
  const std::vector<core::session::TranscriptNote> notes = {fold, commit, turn};

  App app = plain_app();
  show_history(app, history, notes, "session s: 5 messages in the history");
  const std::string rows = rows_of(app);
  EXPECT_NE(rows.find("✉ ana\n  hello\n    indented\n"), std::string::npos) << rows;
  EXPECT_EQ(rows.find("This came from another agent"), std::string::npos) << rows;
  EXPECT_EQ(rows.find("gone"), std::string::npos) << rows;
  auto line_of = [&](const std::string& part) {
    const size_t at = rows.find(part);
    if (at == std::string::npos) return std::string();
    const size_t start = rows.rfind('\n', at) + 1;
    return rows.substr(start, rows.find('\n', at) - start);
  };
  EXPECT_TRUE(line_of("kept.png").starts_with("▌ ▤ kept.png (")) << rows;
  EXPECT_FALSE(line_of("kept.png").ends_with("not kept")) << rows;
  EXPECT_TRUE(line_of("lost.png").ends_with(") — not kept")) << rows;
  EXPECT_EQ(rows.find("<todo>"), std::string::npos) << rows;
  EXPECT_NE(rows.find("look at these"), std::string::npos) << rows;
  EXPECT_NE(rows.find("◇ advisor sage · «which way is better for the cache and th…»"),
            std::string::npos)
      << rows;
  EXPECT_NE(rows.find("┃ Take the left one."), std::string::npos) << rows;
  // The commit stands before the answer it was recorded before; the fold
  // shows nothing; the turn's spend line comes after the last message.
  const size_t commit_at = rows.find("abcdef1");
  ASSERT_NE(commit_at, std::string::npos) << rows;
  EXPECT_LT(commit_at, rows.find("Seen."));
  EXPECT_GT(rows.rfind("claude-x"), rows.find("Take the left one.")) << rows;
  EXPECT_NE(rows.find("session s: 5 messages in the history"), std::string::npos);
}

// The answers of a goal's turns, its tool calls between them included, hide the goal's
// `HYPOTHESIS:` and `RESULT:` lines; those of a turn the person asked keep them.
TEST(HistoryView, AGoalsNoteLinesStayHiddenInItsTurnsOnly) {
  core::session::GoalState goal;
  goal.text = "zz.txt exists";
  const std::string notes = "HYPOTHESIS: the file is missing\nRESULT: made it";
  ai::ContentItem call;
  call.kind = ai::ItemKind::ToolUse;
  call.name = "bash";
  call.arguments = R"({"command":"touch zz.txt"})";
  ai::ContentItem result = ai::ContentItem::make_text("done");
  result.kind = ai::ItemKind::ToolResult;
  std::vector<ai::Message> history = {
      person({ai::ContentItem::make_text(core::build_goal_prompt(goal, false)),
              ai::ContentItem::make_text(goal.text)}),
      {ai::Role::Assistant, {ai::ContentItem::make_text("First goal answer."), call}},
      person({result}),
      {ai::Role::Assistant, {ai::ContentItem::make_text("Made it.\n" + notes)}},
      person({ai::ContentItem::make_text(core::goal_turn_note(goal, 2))}),
      {ai::Role::Assistant, {ai::ContentItem::make_text("Second turn.\n" + notes)}},
      person({ai::ContentItem::make_text("what did you think?")}),
      {ai::Role::Assistant, {ai::ContentItem::make_text("Asked outside the goal.\n" + notes)}},
  };
  App app = plain_app();
  show_history(app, history, {}, "");
  const std::string rows = rows_of(app);
  for (const char* shown : {"Made it.", "Second turn.", "Asked outside the goal."})
    EXPECT_NE(rows.find(shown), std::string::npos) << shown << "\n" << rows;
  // Only the answer outside the goal's turns shows its note lines.
  const std::size_t outside = rows.find("Asked outside the goal.");
  EXPECT_EQ(rows.find("HYPOTHESIS:"), rows.find("HYPOTHESIS:", outside)) << rows;
  EXPECT_EQ(rows.find("RESULT:"), rows.find("RESULT:", outside)) << rows;
  EXPECT_NE(rows.find("RESULT:", outside), std::string::npos) << rows;
}

// A call shows how it ended, as its row did live: done with the head of its output, a shell
// command's exit with what it printed, a failure with its reason; one whose result the
// history lacks keeps the plain mark. A command the person ran with `!` is drawn from the note
// that carried it, its exit code kept. The transcript window has every output with its exit
// code.
TEST(HistoryView, ACallShowsHowItEnded) {
  auto call = [](const char* id, const char* command) {
    return ai::ContentItem::make_tool_use(id, "bash",
                                          std::string(R"({"command":")") + command + R"("})");
  };
  std::vector<ai::Message> history = {
      person({ai::ContentItem::make_text("run them")}),
      {ai::Role::Assistant,
       {call("a", "true"), call("b", "exit 3"), call("c", "echo oops; exit 2"), call("d", "cat")}},
      person({ai::ContentItem::make_tool_result("a", "fine", false),
              ai::ContentItem::make_tool_result("b", "\nexit code 3", true),
              ai::ContentItem::make_tool_result("c", "oops\n\nexit code 2", true)}),
      person({ai::ContentItem::make_text(core::shell_escape_note("false", "", "exit code 1")),
              ai::ContentItem::make_text(core::shell_escape_note("ls x", "no x\n", "exit code 2")),
              ai::ContentItem::make_text(core::shell_escape_note("echo hi", "hi\n", "")),
              ai::ContentItem::make_text("what now?")}),
  };
  App app = plain_app();
  show_history(app, history, {}, "");
  const std::string rows = rows_of(app);
  for (const char* row :
       {"✓ bash true\n    fine\n", "! bash exit 3 — exit code 3\n",
        "! bash echo oops; exit 2 — exit code 2\n    oops\n", "● bash cat\n",
        "! $ false — exit code 1\n", "! $ ls x — exit code 2\n  ⎿ no x\n", "$ echo hi\n  ⎿ hi\n"})
    EXPECT_NE(rows.find(row), std::string::npos) << row << "\n" << rows;
  EXPECT_LT(rows.find("$ echo hi"), rows.find("what now?")) << rows;

  open_transcript_pager(app.text, app.screen);
  std::string window;
  for (const auto& l : app.text.pager.lines) window += l.text + "\n";
  for (const char* part :
       {"● bash echo oops; exit 2\n  oops\n", "  exit code 2\n", "● bash exit 3\n",
        "  exit code 3\n", "› !false\n  exit code 1\n", "› !ls x\n  no x\n", "› !echo hi\n  hi\n"})
    EXPECT_NE(window.find(part), std::string::npos) << part << "\n" << window;
}

// A history of more lines than the full screen keeps: the rows past what it keeps are let go
// as they are made (they count as handed over), the newest stay, and the whole-text log
// holds the history's own texts instead of copies.
TEST(HistoryView, ALongHistoryKeepsOnlyTheRowsTheScreenHolds) {
  auto lines = [](int message) {
    std::string text;
    for (int i = 0; i < 2'000; ++i)
      text += "message " + std::to_string(message) + " line " + std::to_string(i) + "\n\n";
    // As an answer in ultra mode ends: the log holds the marker line from its entry and still
    // keeps the history's text in place of a copy.
    return text + "ULTRA: done";
  };
  std::vector<ai::Message> history;
  for (int m = 0; m < 10; ++m) {
    history.push_back(person({ai::ContentItem::make_text("question " + std::to_string(m))}));
    history.push_back({ai::Role::Assistant, {ai::ContentItem::make_text(lines(m))}});
  }
  App whole = plain_app();
  whole.screen.full_screen = false;
  show_history(whole, history, {}, "");
  App app = plain_app();
  app.screen.full_screen = true;
  show_history(app, history, {}, "");

  EXPECT_GT(whole.transcript.pending_rows.size(), kScrollbackLineCap + 8192);
  EXPECT_LE(app.transcript.pending_rows.size(), kScrollbackLineCap + 4096);
  EXPECT_EQ(app.transcript.rows_handed + app.transcript.pending_rows.size(),
            whole.transcript.pending_rows.size());
  const auto& kept = app.transcript.pending_rows;
  ASSERT_FALSE(kept.empty());
  EXPECT_TRUE(std::equal(kept.begin(), kept.end(),
                         whole.transcript.pending_rows.end() - static_cast<long>(kept.size())));
  EXPECT_EQ(rows_of(app).find("message 0 line"), std::string::npos);
  EXPECT_NE(rows_of(app).find("message 9 line 1999"), std::string::npos);

  const WholeTextLog& log = whole_text_log(app);
  ASSERT_FALSE(log.entries.empty());
  const platform::SharedText& answer = history.back().items.front().text;
  EXPECT_TRUE(log.entries.back().source.same_as(answer));
  EXPECT_EQ(log.entries.back().text(),
            platform::trim_unicode_space_end(
                std::string_view(answer).substr(0, std::string_view(answer).rfind("ULTRA: done"))));
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
