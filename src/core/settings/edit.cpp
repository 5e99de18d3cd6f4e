// Editing settings.toml in place.
#include "core/settings/edit.h"

#include <algorithm>

#include "ai/effort.h"
#include "ai/traits.h"
#include "core/choice.h"
#include "core/settings/check.h"
#include "core/settings/parse.h"
#include "core/settings/write.h"

namespace vx::core {

namespace {

// The line state of a rewrite: the parser's states, plus skipping the items of
// a rotation or fallback array whose first line was replaced.
struct Rewrite {
  const Settings& s;
  std::string out;
  bool block_inserted = false;
  bool efforts_written = false;
  bool windows_written = false;
  bool names_written = false;

  void keep(std::string_view raw) {
    out += raw;
    out += '\n';
  }
  void insert_block() {
    if (block_inserted) return;
    settings_write(out, s);
    block_inserted = true;
  }
};

bool holds(std::string_view text, char c) {
  return text.find(c) != std::string_view::npos;
}

// True when the rendered key block holds a line for `key`.
bool block_has_key(const Settings& s, std::string_view key) {
  std::string block;
  settings_write(block, s);
  for (std::string_view line : settings_lines(block))
    if (settings_trim(line.substr(0, line.find('='))) == key) return true;
  return false;
}

// A top-level line: kept, or dropped because the key block carries its key.
// Answers Skipping (as LineState::Rotation) when the rest of an array follows.
LineState managed_settings_key(Rewrite& rw, std::string_view raw, std::string_view t) {
  size_t eq = t.find('=');
  if (eq == std::string_view::npos) {
    rw.keep(raw);
    return LineState::Top;
  }
  std::string_view key = settings_trim(t.substr(0, eq));
  if (!is_managed_settings_key(key)) {
    rw.keep(raw);
    return LineState::Top;
  }
  rw.insert_block();
  if (key == "rotation" || key == "fallback") {
    std::string_view value = settings_trim(t.substr(eq + 1));
    bool opens = value.starts_with('[') && !holds(value, ']');
    return opens ? LineState::Rotation : LineState::Top;
  }
  // A value the reader cannot understand survives until the system writes a
  // value of its own for that key.
  if (check_settings_line(0, t) && !block_has_key(rw.s, key)) rw.keep(raw);
  return LineState::Top;
}

bool is_effort_word(std::string_view v) {
  return ai::parse_effort(v) != EffortLevel::None;
}

}  // namespace

std::string settings_merge_text(std::string_view existing, const Settings& s) {
  if (settings_trim(existing).empty()) return settings_render(s);
  Rewrite rw{s, {}};
  std::vector<std::string_view> lines = settings_lines(existing);
  // Rotation stands for "skipping the rest of a replaced array" here.
  LineState state = LineState::Top;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (auto joined = split_settings_line(state, lines, i)) {
      state = managed_settings_key(rw, joined->raw, joined->logical);
      i += joined->taken;
      continue;
    }
    std::string_view raw = lines[i];
    std::string_view t = settings_trim(strip_toml_comment(raw));
    if (t.starts_with('[')) {
      rw.insert_block();
      rw.keep(raw);
      state = settings_section(t);
      if (state == LineState::Efforts && !rw.efforts_written) {
        write_efforts_table(rw.out, s.efforts);
        rw.efforts_written = true;
      } else if (state == LineState::Windows && !rw.windows_written) {
        write_windows_table(rw.out, s.windows);
        rw.windows_written = true;
      } else if (state == LineState::Names && !rw.names_written) {
        write_names_table(rw.out, s.names);
        rw.names_written = true;
      }
      continue;
    }
    switch (state) {
      case LineState::Top:
        state = managed_settings_key(rw, raw, t);
        break;
      case LineState::Rotation:
      case LineState::Fallback:
        if (holds(t, ']')) state = LineState::Top;
        break;
      case LineState::Efforts: {
        size_t eq = t.find('=');
        if (eq == std::string_view::npos) {
          rw.keep(raw);
          break;
        }
        if (is_effort_word(prepare_value(t.substr(eq + 1)))) break;
        std::string_view key = prepare_value(t.substr(0, eq));
        bool managed = std::any_of(s.efforts.begin(), s.efforts.end(),
                                   [&](const EffortEntry& e) { return e.model == key; });
        if (!managed) rw.keep(raw);
        break;
      }
      case LineState::Windows:
        if (!read_windows_line(t)) rw.keep(raw);
        break;
      case LineState::Names:
        if (!read_names_line(t)) rw.keep(raw);
        break;
      case LineState::Levels:
      case LineState::Ship:
      case LineState::Other:
        rw.keep(raw);
        break;
    }
  }
  rw.insert_block();
  if (!rw.efforts_written) append_efforts_section(rw.out, s.efforts);
  if (!rw.windows_written) append_windows_section(rw.out, s.windows);
  if (!rw.names_written) append_names_section(rw.out, s.names);
  return std::move(rw.out);
}

void merge_settings_changes(Settings& target, const Settings& edited, const Settings& base) {
  for (std::string_view key : managed_settings_keys()) {
    const SettingsKey* row = find_settings_key(key);
    if (!row->same(edited, base)) row->copy(target, edited);
  }

  auto find_effort = [](const Settings& s, std::string_view model) {
    auto it = std::find_if(s.efforts.begin(), s.efforts.end(),
                           [&](const EffortEntry& e) { return e.model == model; });
    return it == s.efforts.end() ? nullptr : &*it;
  };
  for (const EffortEntry& b : base.efforts)
    if (!find_effort(edited, b.model)) remove_model_effort(target, b.model);
  for (const EffortEntry& e : edited.efforts) {
    const EffortEntry* b = find_effort(base, e.model);
    if (!b || b->level != e.level)
      set_model_effort(target, split_choice_model(e.model).model, e.level);
  }

  auto find_window = [](const Settings& s, std::string_view model) {
    auto it = std::find_if(s.windows.begin(), s.windows.end(),
                           [&](const WindowEntry& e) { return e.model == model; });
    return it == s.windows.end() ? nullptr : &*it;
  };
  for (const WindowEntry& e : edited.windows) {
    const WindowEntry* b = find_window(base, e.model);
    if (!b || b->tokens != e.tokens) set_model_window(target, e.model, e.tokens);
  }
  for (const WindowEntry& b : base.windows)
    if (!find_window(edited, b.model)) set_model_window(target, b.model, std::nullopt);

  auto find_name = [](const Settings& s, std::string_view account) {
    auto it = std::find_if(s.names.begin(), s.names.end(),
                           [&](const NameEntry& e) { return e.account == account; });
    return it == s.names.end() ? nullptr : &*it;
  };
  for (const NameEntry& e : edited.names) {
    const NameEntry* b = find_name(base, e.account);
    if (!b || b->name != e.name) set_account_name(target, e.account, e.name);
  }
  for (const NameEntry& b : base.names)
    if (!find_name(edited, b.account) && is_valid_account_key(b.account))
      remove_account_name(target.names, b.account);
}

}  // namespace vx::core
