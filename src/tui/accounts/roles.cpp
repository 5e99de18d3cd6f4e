// Marks are derived: every change of the settings, the lists or the current
// model recomputes them all, so nothing here edits a mark in place.
#include "tui/accounts/roles.h"

#include <algorithm>

#include "core/settings.h"
#include "core/settings/write.h"
#include "tui/accounts/prefs.h"
#include "tui/accounts/rows.h"
#include "tui/app/state.h"

namespace vx::tui {
namespace {

constexpr std::string_view kEffortSuffixes[] = {"-low", "-medium", "-high", "-xhigh", "-max"};

bool is_antigravity(std::string_view account) {
  return account == "antigravity" || account.starts_with("antigravity/");
}

// The model part without an Antigravity effort suffix, and the account part.
std::pair<std::string_view, std::string_view> split_choice(std::string_view c) {
  const std::size_t at = c.rfind('@');
  if (at == std::string_view::npos) return {c, {}};
  std::string_view model = c.substr(0, at);
  const std::string_view account = c.substr(at + 1);
  if (is_antigravity(account))
    for (std::string_view s : kEffortSuffixes)
      if (model.size() > s.size() && model.ends_with(s)) {
        model.remove_suffix(s.size());
        break;
      }
  return {model, account};
}

bool holds(const std::optional<std::string>& role, std::string_view choice) {
  return role && model_choices_equal(*role, choice);
}

std::optional<std::string>* side_role(core::Settings& s, std::uint8_t bit) {
  switch (bit) {
    case kRoleBitDefault:
      return &s.default_model;
    case kRoleBitAdvisor:
      return &s.advisor;
    case kRoleBitChecker:
      return &s.checker;
    case kRoleBitSuggestions:
      return &s.suggestions;
    case kRoleBitCompactor:
      return &s.compactor;
    default:
      return nullptr;
  }
}

// The choice a model row stands for; empty on other rows.
std::string model_row_choice(const AccountsWindow& w) {
  const WindowRow* row = selected_row(w);
  if (!row || (row->kind != RowKind::ModelRow && row->kind != RowKind::GroupRow)) return {};
  return row_choice(w, *row);
}

}  // namespace

bool model_choices_equal(std::string_view a, std::string_view b) {
  return a == b || split_choice(a) == split_choice(b);
}

std::uint8_t role_bits_of(const core::Settings& s, std::string_view choice) {
  std::uint8_t bits = 0;
  if (holds(s.default_model, choice)) bits |= kRoleBitDefault;
  if (ring_place_of(s, choice) != 0) bits |= kRoleBitRing;
  if (holds(s.advisor, choice)) bits |= kRoleBitAdvisor;
  if (holds(s.checker, choice)) bits |= kRoleBitChecker;
  if (holds(s.suggestions, choice)) bits |= kRoleBitSuggestions;
  if (holds(s.compactor, choice)) bits |= kRoleBitCompactor;
  return bits;
}

std::uint8_t ring_place_of(const core::Settings& s, std::string_view choice) {
  for (std::size_t i = 0; i < s.rotation.size(); ++i)
    if (model_choices_equal(s.rotation[i], choice))
      return static_cast<std::uint8_t>(std::min<std::size_t>(i + 1, 255));
  return 0;
}

std::string role_marks_text(std::uint8_t roles, std::uint8_t ring_place) {
  std::string out;
  if (roles & kRoleBitDefault) out += "◆";
  if (roles & kRoleBitRing) {
    out += "↺";
    if (ring_place != 0) out += std::to_string(ring_place);
  }
  if (roles & kRoleBitAdvisor) out += "◇";
  if (roles & kRoleBitChecker) out += "√";
  if (roles & kRoleBitSuggestions) out += "¶";
  if (roles & kRoleBitCompactor) out += "≋";
  if (roles & kRoleBitUnsaved) out += "*";
  return out;
}

std::string roles_summary(const core::Settings& s) {
  std::string out;
  auto add = [&](std::string_view glyph, std::string_view value) {
    if (!out.empty()) out += ' ';
    out += glyph;
    out += ' ';
    out += value;
  };
  if (s.default_model) add("◆", *s.default_model);
  if (!s.rotation.empty()) {
    std::string ring;
    for (const std::string& m : s.rotation) ring += (ring.empty() ? "" : ", ") + m;
    add("↺", ring);
  }
  if (s.advisor) add("◇", *s.advisor);
  if (s.checker) add("√", *s.checker);
  if (s.suggestions) add("¶", *s.suggestions);
  if (s.compactor) add("≋", *s.compactor);
  return out.empty() ? "no roles" : out;
}

void toggle_role(core::Settings& s, std::string_view choice, std::uint8_t bit) {
  if (bit == kRoleBitRing) {
    if (ring_place_of(s, choice) != 0) {
      std::erase_if(s.rotation,
                    [&](const std::string& m) { return model_choices_equal(m, choice); });
    } else {
      s.rotation.emplace_back(choice);
    }
    return;
  }
  std::optional<std::string>* role = side_role(s, bit);
  if (!role) return;
  if (holds(*role, choice))
    role->reset();
  else
    *role = std::string(choice);
}

void refresh_model_marks(App& app) {
  AccountsWindow& w = app.accounts_window;
  const core::Settings& session = app.session_settings;
  const core::Settings& file = app.file_settings;
  for (ModelEntry& e : w.model_entries) {
    const std::uint8_t roles = role_bits_of(session, e.choice);
    const std::uint8_t place = ring_place_of(session, e.choice);
    const bool differs =
        roles != role_bits_of(file, e.choice) || place != ring_place_of(file, e.choice);
    e.roles = static_cast<std::uint8_t>(roles | (differs ? kRoleBitUnsaved : 0));
    e.ring_place = place;
  }
  copy_setting_values(w, session, file);
  w.unsaved = core::settings_render(session) != core::settings_render(file);
}

AccountsOutcome role_chord(AccountsWindow& w, KeyEvent key) {
  if (key.kind() != KeyKind::Char || key.mods != kCtrl)
    return {AccountsOutcomeKind::NotHandled, {}};
  std::uint8_t bit = 0;
  switch (key.ch()) {
    case 's':
      return {AccountsOutcomeKind::SaveSettings, {}};
    case 'o':
      bit = kRoleBitDefault;
      break;
    case 'r':
      bit = kRoleBitRing;
      break;
    case 'k':
      bit = kRoleBitAdvisor;
      break;
    case 'a':
      bit = kRoleBitChecker;
      break;
    case 'e':
      bit = kRoleBitSuggestions;
      break;
    default:
      return {AccountsOutcomeKind::NotHandled, {}};
  }
  const std::string choice = model_row_choice(w);
  if (choice.empty())
    return {AccountsOutcomeKind::Notice, "this row is an account: walk down to one of its models"};
  AccountsOutcome out{
      bit == kRoleBitDefault ? AccountsOutcomeKind::Crown : AccountsOutcomeKind::ToggleRole,
      choice};
  out.mask = bit;
  return out;
}

}  // namespace vx::tui
