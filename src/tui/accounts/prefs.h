// The thirty-one settings the accounts window manages: their keys, labels and
// sections, how a value is read from and written into a settings record, shown,
// stepped along its ladder and typed, and the keys of the setting sections.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "tui/accounts/window.h"
#include "tui/term/input.h"
#include "tui/accounts/calls.h"

namespace vx::core {
struct Settings;
}

namespace vx::tui {

// The setting's key in settings.toml, its label (English, or its Russian twin
// when the interface speaks Russian) and whether it is an on/off switch.
[[nodiscard]] std::string_view setting_key(std::size_t k);
[[nodiscard]] std::string_view setting_label(std::size_t k);
[[nodiscard]] bool setting_is_switch(std::size_t k);
[[nodiscard]] std::uint64_t setting_default(std::size_t k);

// The record's value of a setting in the window's numbering; none when unset.
// The search chain (28) reads as its kind: auto, off or a list.
[[nodiscard]] std::optional<std::uint64_t> read_setting(const core::Settings& s, std::size_t k);
// Sets it; none (or a value that the file writes as absence) unsets it.
void write_setting(core::Settings& s, std::size_t k, std::optional<std::uint64_t> value);

// The display text of a value ("90 min", "[√] on", "no limit").
[[nodiscard]] std::string format_setting_value(std::size_t k, std::uint64_t value);

// A typed value: the value and whether it differs from the default, or the
// refusal (English, translated when shown).
struct ParsedSetting {
  std::uint64_t value = 0;
  bool differs = false;
};
[[nodiscard]] std::variant<ParsedSetting, std::string> parse_setting_value(std::size_t k,
                                                                           std::string_view text);
// The next (up) or previous value along the setting's ladder; the current
// value when none qualifies.
[[nodiscard]] std::uint64_t step_setting_value(std::size_t k, std::uint64_t current, bool up);

// Whether the window's keys go to the setting rows first: a setting section, or any
// section whose search lists setting rows.
[[nodiscard]] bool takes_setting_keys(const AccountsWindow& w);

// The card's entries of a setting run: "Value" opens the editor, the switch
// flips, "Back to the default" sets the default.
[[nodiscard]] AccountsOutcome setting_card_entry(AccountsWindow& w, CardKind kind, std::uint8_t k);
// Keys on the card's "Value" entry of setting `k`: the open editor's, ←/→
// stepping, a character opening the editor; NotHandled for the rest.
[[nodiscard]] AccountsOutcome setting_value_key(AccountsWindow& w, KeyEvent key, std::uint8_t k);
// Opens the value editor on setting `k` in the card: empty, with the typed
// character, or (the search chain, no character) with the present chain.
void start_value_edit(AccountsWindow& w, std::size_t k, std::optional<char32_t> first);
// The editor and the refusal belong to the selected setting row only.
void drop_stale_value_edit(AccountsWindow& w);

// The search chain as text: "auto" when unset, "off", or the engines as a
// TOML array of quoted names.
[[nodiscard]] std::string search_chain_label(const core::Settings& s);
// The shown value of setting `k` (the session's, else the default; the
// chain's text for the search chain) and whether settings.toml differs.
[[nodiscard]] std::string setting_value_text(const AccountsWindow& w, std::size_t k);
[[nodiscard]] bool setting_unsaved(const AccountsWindow& w, std::size_t k);

// Copies both records' values into the window, for its rows and their marks.
void copy_setting_values(AccountsWindow& w, const core::Settings& session,
                         const core::Settings& file);

}  // namespace vx::tui
