// The memory window's part over a real memory on temporary directories: the filter
// and its count label, the delete question, the form's fields and limits,
// and a save that meets a fact under its key and is saved over it on the
// second Enter.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/memory/edits.h"
#include "support/temp_home.h"
#include "tui/app/state.h"
#include "tui/memory/window.h"

namespace vx::tui {
namespace VX_UNITY_ID {

namespace mem = core::memory;

// The window's own part over a real memory; what its keys ask of the rest
// of the screen is collected as the screen would show it.
struct MemoryApp {
  test::TempDir dir;
  MemoryPart memory;
  std::vector<std::string> flashes;
  std::optional<std::pair<std::string, std::string>> whole;
  MemoryApp() {
    auto hub = std::make_shared<mem::MemoryHub>();
    hub->project_root = dir.path() / "proj";
    hub->config_dir = dir.path() / "config";
    mem::set_memory_paths(*hub, dir.path() / "data", true);
    memory.hub = hub;
  }
  void add(std::string key, std::string text, std::uint8_t scope = mem::kProjectScope) {
    ASSERT_TRUE(
        mem::remember_fact(*memory.hub, {std::move(key), std::move(text), "", scope, {}}).done);
  }
  void press(std::initializer_list<KeyEvent> keys) {
    for (KeyEvent k : keys) {
      MemoryKeyOutcome out = memory_window_keys(memory, k);
      for (std::string& line : out.flashes) flashes.push_back(std::move(line));
      if (out.whole) whole = std::move(out.whole);
    }
  }
  void type(std::string_view text) {
    for (char c : text) press({char_key(static_cast<char32_t>(c))});
  }
  // Waits for the edit thread's outcome, as the memory-changed event would bring it.
  void settle() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
      {
        std::lock_guard lock(memory.hub->outcome_mutex);
        if (memory.hub->last_outcome) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (std::optional<std::string> message = memory_window_rows(memory))
      flashes.push_back(std::move(*message));
  }
  std::string flash() const { return flashes.empty() ? std::string() : flashes.back(); }
  std::string keys() const {
    std::string out;
    for (std::size_t i : memory.window.visible) out += memory.window.rows[i].key + " ";
    return out;
  }
};

const KeyEvent kEnter = make_key(KeyKind::Enter);
const KeyEvent kDelete = make_key(KeyKind::Delete);

TEST(MemoryWindow, FilterCountsAndTheDeleteQuestion) {
  MemoryApp m;
  open_memory_window(m.memory);
  MemoryWindow& w = m.memory.window;
  ASSERT_TRUE(w.open);
  EXPECT_EQ(w.count_label, "");
  m.type("x");
  EXPECT_EQ(w.count_label, "/x · 0 of 0 facts");
  m.press({make_key(KeyKind::Esc)});
  EXPECT_TRUE(w.open);
  m.press({make_key(KeyKind::Esc)});
  EXPECT_FALSE(w.open);

  m.add("git.build", "uses ninja");
  m.add("git.push", "needs origin");
  m.add("build.musl", "static", mem::kGlobalScope);
  open_memory_window(m.memory);
  EXPECT_EQ(w.count_label, "3 facts");
  m.type("Git Build");
  EXPECT_EQ(w.filter, "git build");
  EXPECT_EQ(w.count_label, "/git build · 1 of 3 facts");
  EXPECT_EQ(m.keys(), "git.build ");
  m.press({char_key('u', kCtrl)});
  for (int i = 0; i < 70; ++i) m.press({char_key('z')});
  EXPECT_EQ(w.filter, std::string(64, 'z'));
  m.press({char_key('u', kCtrl)});
  EXPECT_EQ(w.visible.size(), 3u);

  // The project's facts first; the global one last.
  EXPECT_TRUE(m.keys().ends_with(" build.musl ")) << m.keys();
  m.type("push");
  // Delete then Enter: the focus starts on "cancel".
  m.press({kDelete, kEnter});
  EXPECT_EQ(w.question_focus, 2);
  EXPECT_TRUE(m.flashes.empty());
  m.press({kDelete, make_key(KeyKind::Right), kEnter});
  EXPECT_EQ(m.flash(), "forgetting git.push");
  m.settle();
  EXPECT_EQ(w.count_label, "/push · 0 of 2 facts");
  EXPECT_EQ(m.flash(), "deleted `git.push` from the project memory");
}

TEST(MemoryWindow, FormFieldsLimitsAndSavingOverATakenKey) {
  MemoryApp m;
  m.add("git.push", "needs origin");
  open_memory_window(m.memory);
  MemoryWindow& w = m.memory.window;
  m.press({char_key('n', kCtrl)});
  ASSERT_TRUE(w.form);
  EXPECT_EQ(w.form->title, "memory · a new fact");
  EXPECT_EQ(w.form->focus, 0);
  EXPECT_EQ(w.form->source.text, "person");
  m.type(std::string(101, 'k'));
  EXPECT_EQ(w.form->key.text, std::string(100, 'k'));
  m.press({make_key(KeyKind::Up)});
  EXPECT_EQ(w.form->focus, 3);
  m.press({char_key(' ')});
  EXPECT_EQ(w.form->scope, mem::kGlobalScope);
  m.press({make_key(KeyKind::Tab)});
  EXPECT_EQ(w.form->focus, 0);
  m.press({char_key('u', kCtrl)});
  m.type("git push");
  EXPECT_EQ(w.form->key.text, "git push");
  m.press({char_key('u', kCtrl)});
  m.type("git.push");
  m.press({make_key(KeyKind::Up), char_key(' '), make_key(KeyKind::Tab), make_key(KeyKind::Tab)});
  EXPECT_EQ(w.form->scope, mem::kProjectScope);
  m.type("password=abcdefghijklmnop");
  m.press({kEnter});
  EXPECT_TRUE(w.form->saving);
  m.press({kEnter});  // nothing while saving
  m.settle();
  ASSERT_TRUE(w.form);
  EXPECT_FALSE(w.form->saving);
  EXPECT_TRUE(w.form->status.starts_with("not saved: it looks like a credential"))
      << w.form->status;

  m.press({char_key('u', kCtrl)});
  m.type("pushes to upstream");
  m.press({kEnter});
  m.settle();
  ASSERT_TRUE(w.form);
  EXPECT_EQ(w.form->status,
            "`git.push` holds a fact already (project, revision 1): needs origin · Enter saves "
            "yours over it, Esc keeps it");
  m.press({kEnter});
  m.settle();
  EXPECT_FALSE(w.form);
  EXPECT_EQ(m.flash(), "remembered `git.push` (project, revision 2)");
  ASSERT_EQ(w.visible.size(), 1u);
  EXPECT_EQ(w.rows[w.visible[w.selected]].text, "pushes to upstream");

  // Ctrl+E on a fact written elsewhere with line breaks: one line, focus on the text.
  ASSERT_TRUE(
      mem::remember_fact(*m.memory.hub, {"git.push", "one\ntwo  three", "", mem::kProjectScope,
                                         mem::EditedFact{mem::kProjectScope, "git.push", 2}})
          .done);
  (void)memory_window_rows(m.memory);
  m.press({char_key('e', kCtrl)});
  ASSERT_TRUE(w.form);
  EXPECT_EQ(w.form->text.text, "one two three");
  EXPECT_EQ(w.form->focus, 1);
  EXPECT_EQ(w.form->title, "memory · edit git.push (revision 3)");

  // Enter shows the fact whole, line breaks kept, and closes the window.
  m.press({make_key(KeyKind::Esc), kEnter});
  EXPECT_FALSE(w.open);
  ASSERT_TRUE(m.whole);
  EXPECT_EQ(m.whole->first, "memory · git.push");
  const std::string& shown = m.whole->second;
  EXPECT_TRUE(shown.starts_with("one\ntwo  three\n\nproject · rev 3 · ")) << shown;
  EXPECT_NE(shown.find(" UTC; Ctrl+E in /memory edits it"), std::string::npos) << shown;
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
