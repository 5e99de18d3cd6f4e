#include "tui/prompts/checklist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vx::tui {
namespace VX_UNITY_ID {

Checklist list_of(std::size_t n) { return Checklist{std::vector<bool>(n, true), 0}; }
void press(Checklist& list, KeyEvent key) { (void)checklist_key(list, key); }

TEST(ChecklistKey, MovesMarksAndAnswers) {
  auto list = list_of(5);
  EXPECT_EQ(checklist_key(list, make_key(KeyKind::PageDown)), ChecklistStep::Continue);
  EXPECT_EQ(list.cursor, 4u);  // at most the last row
  EXPECT_EQ(checklist_key(list, char_key(U'k', kAlt)), ChecklistStep::Continue);
  EXPECT_EQ(list.cursor, 3u);
  press(list, char_key(U' '));
  EXPECT_EQ(list.checked, (std::vector<bool>{true, true, true, false, true}));
  press(list, char_key(U'a'));  // one clear: all set
  EXPECT_EQ(list.checked, std::vector<bool>(5, true));
  press(list, char_key(U'a'));  // all set: all clear
  EXPECT_EQ(list.checked, std::vector<bool>(5, false));
  press(list, make_key(KeyKind::Home));
  EXPECT_EQ(list.cursor, 0u);
  press(list, make_key(KeyKind::Up));
  EXPECT_EQ(list.cursor, 0u);
  press(list, char_key(U'j'));
  press(list, make_key(KeyKind::End));
  EXPECT_EQ(list.cursor, 4u);

  EXPECT_EQ(checklist_key(list, char_key(U'c')), ChecklistStep::Continue);
  EXPECT_EQ(checklist_key(list, char_key(U'c', kCtrl | kShift)), ChecklistStep::Cancel);
  EXPECT_EQ(checklist_key(list, char_key(U'q', kShift)), ChecklistStep::Cancel);
  EXPECT_EQ(checklist_key(list, make_key(KeyKind::Esc)), ChecklistStep::Cancel);
  EXPECT_EQ(checklist_key(list, make_key(KeyKind::Enter)), ChecklistStep::Confirm);

  auto empty = list_of(0);
  for (auto key : {make_key(KeyKind::Down), make_key(KeyKind::End), char_key(U' '),
                   char_key(U'a'), make_key(KeyKind::PageDown)})
    EXPECT_EQ(checklist_key(empty, key), ChecklistStep::Continue);
  EXPECT_EQ(empty.cursor, 0u);
  EXPECT_TRUE(empty.checked.empty());
}

TEST(ChecklistFrame, ScrollsCountsAndCuts) {
  ChecklistView view{"cleanup: what to remove", {}, "help"};
  for (int i = 0; i < 30; ++i) view.rows.push_back("row " + std::to_string(i));
  auto list = list_of(30);

  std::string first = checklist_frame(view, list, 80, 22);
  EXPECT_TRUE(first.starts_with("\r\x1b[Jcleanup: what to remove (30 of 30 checked)\r\n"
                                "\x1b[7m> [x] row 0\x1b[0m\r\n  [x] row 1\r\n"))
      << first;
  EXPECT_TRUE(first.ends_with("  [x] row 21\r\nhelp")) << first;
  EXPECT_EQ(view.drawn, 24u);

  press(list, make_key(KeyKind::PageDown));
  press(list, char_key(U' '));
  EXPECT_EQ(list.cursor, 10u);
  std::string second = checklist_frame(view, list, 80, 22);
  EXPECT_TRUE(second.starts_with("\x1b[23A\r\x1b[J")) << second;  // back to the frame's top
  EXPECT_NE(second.find("(29 of 30 checked)"), std::string::npos);
  EXPECT_NE(second.find("\x1b[7m> [ ] row 10\x1b[0m"), std::string::npos);

  press(list, make_key(KeyKind::End));
  std::string bottom = checklist_frame(view, list, 80, 22);
  EXPECT_EQ(view.top, 8u);
  EXPECT_TRUE(bottom.ends_with("\x1b[7m> [x] row 29\x1b[0m\r\nhelp")) << bottom;
  press(list, make_key(KeyKind::Home));
  (void)checklist_frame(view, list, 80, 22);
  EXPECT_EQ(view.top, 0u);

  // Cut at a character boundary: "é" is two bytes and one column.
  ChecklistView narrow{"t", {"ééééé"}, "h"};
  auto one = list_of(1);
  std::string cut = checklist_frame(narrow, one, 8, 1);
  EXPECT_NE(cut.find("\x1b[7m> [x] éé\x1b[0m"), std::string::npos) << cut;
  EXPECT_EQ(narrow.drawn, 3u);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
