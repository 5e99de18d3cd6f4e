// Marks are derived: every change of the settings, the lists or the current
// model recomputes them all, so nothing here edits a mark in place.
#include "tui/accounts/roles.h"

#include <algorithm>

#include "ai/traits.h"
#include "core/accounts/account.h"
#include "core/accounts/choice.h"
#include "core/accounts/identity.h"
#include "core/accounts/session_account.h"
#include "core/catalog/catalog.h"
#include "core/settings/record.h"
#include "core/settings/write.h"
#include "tui/accounts/calls.h"
#include "tui/accounts/prefs.h"
#include "tui/accounts/rows.h"
#include "tui/app/state.h"
#include "tui/commands/calls.h"

namespace vx::tui {
namespace {

constexpr std::string_view kEffortSuffixes[] = {"-low", "-medium", "-high", "-xhigh", "-max"};

// The model part without an Antigravity effort suffix, and the account part.
std::pair<std::string_view, std::string_view> split_choice(std::string_view c) {
  const std::size_t at = c.rfind('@');
  if (at == std::string_view::npos) return {c, {}};
  std::string_view model = c.substr(0, at);
  const std::string_view account = c.substr(at + 1);
  if (core::is_antigravity_account(account))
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

std::optional<ai::EffortLevel> kept_effort(const core::Settings& s, const core::ChoiceModel& m) {
  for (const core::EffortEntry& e : s.efforts)
    if (e.model == m.model) return e.level;
  if (m.level != ai::EffortLevel::None) return m.level;
  return s.effort;
}

bool model_choices_equal(std::string_view a, std::string_view b) {
  if (core::same_model_choice(a, b)) return true;
  // Only an Antigravity account's effort suffix makes two different texts
  // one choice; every mark compares each entry with every role, so the
  // common case stops here.
  const std::size_t at = a.rfind('@');
  if (at == std::string_view::npos || !core::is_antigravity_account(a.substr(at + 1))) return false;
  return split_choice(a) == split_choice(b);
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

EntryMarks model_entry_marks(const core::Settings& session, const core::Settings& file,
                             std::string_view choice, std::string_view current_model,
                             ai::EffortLevel current_effort, ai::EffortSet set) {
  EntryMarks m;
  const core::ChoiceModel split = core::split_choice_model(choice);
  m.ring_place = ring_place_of(session, choice);
  const std::uint8_t file_place = ring_place_of(file, choice);
  const std::uint8_t roles = role_bits_of(session, choice);
  const bool differs = roles != role_bits_of(file, choice) || m.ring_place != file_place ||
                       kept_effort(session, split) != kept_effort(file, split);
  m.roles = static_cast<std::uint8_t>(roles | (differs ? kRoleBitUnsaved : 0));
  const bool current = !split.model.empty() && split.model == current_model;
  if (split.model.empty() || set.empty()) return m;
  if (set.count() == 1) {
    if (set.at(0) != ai::EffortLevel::Off) m.effort = set.at(0);
    return m;
  }
  const ai::EffortLevel wanted =
      current ? current_effort
              : kept_effort(session, split).value_or(core::default_effort_level(split.model));
  m.effort = ai::clamp_effort(wanted, set);
  return m;
}

std::string current_model_name(const App& app) {
  const std::string choice = app.session.account.empty()
                                 ? app.session.model
                                 : app.session.model + "@" + app.session.account;
  return std::string(core::split_choice_model(choice).model);
}

std::optional<ai::EffortLevel> step_role_effort(std::optional<ai::EffortLevel> level,
                                                ai::EffortSet set, bool forward,
                                                bool unset_is_off) {
  if (set.empty()) return level;
  if (!level && unset_is_off) level = ai::EffortLevel::Off;
  const unsigned n = set.count();
  for (unsigned i = 0; level && i < n; ++i) {
    if (set.at(i) != *level) continue;
    if (forward) return i + 1 < n ? std::optional(set.at(i + 1)) : std::nullopt;
    return i > 0 ? std::optional(set.at(i - 1)) : std::nullopt;
  }
  return forward ? set.at(0) : set.at(n - 1);
}

void refresh_model_marks(App& app) {
  AccountsWindow& w = app.accounts.window;
  const core::Settings& session = app.settings.session;
  const core::Settings& file = app.settings.file;
  const std::string current = current_model_name(app);
  // One read of the catalogue for every entry's levels.
  const core::ModelCatalog catalog = w.lists.model_entries.empty()
                                         ? core::ModelCatalog{}
                                         : core::read_model_catalog(app.session.config_dir);
  w.lists.ring_size = session.rotation.size();
  for (ModelEntry& e : w.lists.model_entries) {
    const EntryMarks m = model_entry_marks(session, file, e.choice, current, app.session.effort,
                                           model_efforts_of(app, catalog, e.choice));
    e.roles = m.roles;
    e.ring_place = m.ring_place;
    e.effort = m.effort;
  }
  w.values.role_efforts = {session.advisor_effort, session.checker_effort,
                           session.suggestions_effort.value_or(ai::EffortLevel::Off)};
  copy_setting_values(w, session, file);
  w.values.unsaved = core::settings_render(session) != core::settings_render(file);
  if (w.open && w.view.section == WindowSection::Roles) refresh_rows_keep_selection(w);
  // Entries come and go with the roles (a role's own level), and the same entry stays selected.
  if (w.open) rebuild_card(w);
}

namespace {

constexpr std::uint8_t kSideRoles[] = {kRoleBitAdvisor, kRoleBitChecker, kRoleBitSuggestions,
                                       kRoleBitCompactor};

std::uint32_t role_index(std::uint8_t bit, std::optional<std::size_t> holder) {
  return bit | (holder ? static_cast<std::uint32_t>(*holder + 1) << 8 : 0u);
}

std::optional<std::size_t> first_holder(const AccountsWindow& w, std::uint8_t bit,
                                        std::uint8_t place = 0) {
  for (std::size_t i = 0; i < w.lists.model_entries.size(); ++i) {
    const ModelEntry& e = w.lists.model_entries[i];
    if ((e.roles & bit) && (place == 0 || e.ring_place == place)) return i;
  }
  return std::nullopt;
}

void back_to_roles(AccountsWindow& w, std::uint8_t bit) {
  w.view.picking_role = 0;
  switch_accounts_section(w, WindowSection::Roles);
  for (std::size_t i = 0; i < w.view.rows.size(); ++i)
    if ((w.view.rows[i].index & 0xFF) == bit) {
      w.view.selected = i;
      break;
    }
}

AccountsOutcome take_off(const AccountsWindow& w, std::uint32_t index) {
  const std::uint8_t bit = static_cast<std::uint8_t>(index & 0xFF);
  const std::uint32_t holder = index >> 8;
  if (holder == 0 || holder > w.lists.model_entries.size())
    return {AccountsOutcomeKind::Notice, "nobody holds this role: Enter chooses a model for it"};
  AccountsOutcome out{
      bit == kRoleBitDefault ? AccountsOutcomeKind::Crown : AccountsOutcomeKind::ToggleRole,
      w.lists.model_entries[holder - 1].choice};
  out.mask = bit;
  return out;
}

}  // namespace

std::string_view role_name(std::uint8_t bit) {
  switch (bit) {
    case kRoleBitDefault:
      return "◆ start";
    case kRoleBitRing:
      return "↺ ring";
    case kRoleBitAdvisor:
      return "◇ advisor";
    case kRoleBitChecker:
      return "√ checker";
    case kRoleBitSuggestions:
      return "¶ suggester";
    case kRoleBitCompactor:
      return "≋ compactor";
    default:
      return "a role";
  }
}

WindowRow role_row(const AccountsWindow& w, std::uint8_t bit) {
  return {RowKind::RoleRow, role_index(bit, first_holder(w, bit))};
}

void push_role_rows(AccountsWindow& w) {
  w.view.rows.push_back(
      {RowKind::RoleRow, role_index(kRoleBitDefault, first_holder(w, kRoleBitDefault))});
  std::uint8_t last = 0;
  for (const ModelEntry& e : w.lists.model_entries) last = std::max(last, e.ring_place);
  for (std::uint8_t place = 1; place != 0 && place <= last; ++place)
    if (auto holder = first_holder(w, kRoleBitRing, place))
      w.view.rows.push_back({RowKind::RoleRow, role_index(kRoleBitRing, holder)});
  w.view.rows.push_back({RowKind::RoleRow, role_index(kRoleBitRing, std::nullopt)});
  for (std::uint8_t bit : kSideRoles)
    w.view.rows.push_back({RowKind::RoleRow, role_index(bit, first_holder(w, bit))});
}

std::string role_row_holder(const AccountsWindow& w, std::uint32_t index, bool& held) {
  const std::uint32_t holder = index >> 8;
  held = holder != 0 && holder <= w.lists.model_entries.size();
  if (held) {
    const ModelEntry& e = w.lists.model_entries[holder - 1];
    return e.choice + ((e.roles & kRoleBitUnsaved) ? " *" : "");
  }
  switch (index & 0xFF) {
    case kRoleBitRing:
      return "+ add a model";
    case kRoleBitCompactor:
      return "current session model";
    default:
      return "— nobody";
  }
}

AccountsOutcome role_section_key(AccountsWindow& w, KeyEvent key) {
  const bool plain = key.mods == 0;
  if (w.view.picking_role != 0 && w.view.section == WindowSection::Models) {
    const std::uint8_t bit = w.view.picking_role;
    if ((key.kind() == KeyKind::Esc && plain && w.view.filter.empty()) ||
        (key.kind() == KeyKind::Left && plain)) {
      back_to_roles(w, bit);
      return {AccountsOutcomeKind::Done, {}};
    }
    if (key.kind() != KeyKind::Enter || !plain) return {AccountsOutcomeKind::NotHandled, {}};
    const std::string choice = model_row_choice(w);
    if (choice.empty())
      return {AccountsOutcomeKind::Notice,
              "this row is an account: walk down to one of its models"};
    const bool holds_it =
        std::any_of(w.lists.model_entries.begin(), w.lists.model_entries.end(),
                    [&](const ModelEntry& e) { return e.choice == choice && (e.roles & bit); });
    back_to_roles(w, bit);
    if (holds_it) return {AccountsOutcomeKind::Done, {}};
    AccountsOutcome out{
        bit == kRoleBitDefault ? AccountsOutcomeKind::Crown : AccountsOutcomeKind::ToggleRole,
        choice};
    out.mask = bit;
    return out;
  }
  if (w.view.section != WindowSection::Roles && w.view.section != WindowSection::Permissions)
    return {AccountsOutcomeKind::NotHandled, {}};
  const WindowRow* row = selected_row(w);
  if (!row || row->kind != RowKind::RoleRow) return {AccountsOutcomeKind::NotHandled, {}};
  const bool held = (row->index >> 8) != 0;
  const bool remove = (key.kind() == KeyKind::Delete) ||
                      (key.kind() == KeyKind::Char && key.mods == kCtrl && key.ch() == 'x');
  if (remove) return take_off(w, row->index);
  if ((key.kind() == KeyKind::Enter || key.kind() == KeyKind::Right) && plain) {
    if (held) {
      (void)open_card(w);
      return {AccountsOutcomeKind::Done, {}};
    }
    return pick_model_for_role(w, static_cast<std::uint8_t>(row->index & 0xFF));
  }
  return {AccountsOutcomeKind::NotHandled, {}};
}

AccountsOutcome pick_model_for_role(AccountsWindow& w, std::uint8_t bit) {
  // The role goes to a model chosen in Models.
  switch_accounts_section(w, WindowSection::Models);
  w.view.picking_role = bit;
  rebuild_account_rows(w);
  return {AccountsOutcomeKind::Done, {}};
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
