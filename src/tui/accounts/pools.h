// The Pools section of the accounts window: its rows, the policy and member
// edits, the pool-name editor and the moves of a member; every change answers
// with the whole pools.toml text for the App to write.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tui/accounts/window.h"
#include "tui/render/theme.h"
#include "tui/accounts/calls.h"

namespace vx::tui {

// Enter on a Pools row (Right on the new-pool row).
[[nodiscard]] AccountsOutcome pools_enter(AccountsWindow& w);
// A policy as the pool's row and card show it: its glyph and word ("↻ round-robin").
[[nodiscard]] std::string pool_policy_text(core::PoolPolicy policy);
// F2: the selected pool is renamed.
[[nodiscard]] AccountsOutcome rename_pool(AccountsWindow& w);
// Ctrl+Up (earlier) and Ctrl+Down on a member.
[[nodiscard]] AccountsOutcome move_pool_member_key(AccountsWindow& w, bool earlier);
// Every key while the pool-name editor is open.
[[nodiscard]] AccountsOutcome pool_editor_key(AccountsWindow& w, KeyEvent key);
// The keys of the section's rows; NotHandled for keys that are not its own.
[[nodiscard]] AccountsOutcome pools_section_key(AccountsWindow& w, KeyEvent key);
// The whole file's text, as written.
[[nodiscard]] AccountsOutcome pools_written(const AccountsWindow& w);

// The row's content after its frame, as styled pieces.
using StyledPieces = std::vector<std::pair<StyleSlot, std::string>>;
[[nodiscard]] StyledPieces pool_row_pieces(const AccountsWindow& w, const WindowRow& row);

}  // namespace vx::tui
