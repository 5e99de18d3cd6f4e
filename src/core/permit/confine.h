// The kernel's wall under a shell command that the permission engine lets
// run unasked because it only reads: where it may still write, and whether
// such a wall can be put up at all.
#pragma once

#include <optional>
#include <string_view>

#include "core/permit/state.h"
#include "core/permit/types.h"
#include "platform/landlock.h"

namespace vx::core::permit {

// The confinement of a read-only command of this session: writes only to the
// null and terminal devices and, in auto mode, where the read-only rule lets
// output go there, the temporary directory (the tool runner adds the spill
// directory). None where such a command runs bare: in yolo mode, and on a
// kernel without Landlock.
[[nodiscard]] std::optional<platform::Confinement> read_only_confinement(const PermitState& state);

// The confinement of one line let run unasked as read-only: the session's,
// and for each cargo command in it the places its rule lets it write: the
// package's target directory and Cargo.lock, cargo's crate cache and locks
// and, for `cargo fmt` in auto mode, the package's sources.
[[nodiscard]] std::optional<platform::Confinement> read_only_confinement(const PermitState& state,
                                                                         std::string_view line);
// The same for a call: its line when it runs one, else the session's.
[[nodiscard]] std::optional<platform::Confinement> read_only_confinement(const PermitState& state,
                                                                         const ToolCallView& call);

// Whether a read-only line of this session can run as such: true when it
// needs no confinement, or its ruleset can be built and every cargo command
// in it finds the places it writes already there; otherwise it is decided
// like any line that is not read-only.
[[nodiscard]] bool read_only_confinement_ready(const PermitState& state,
                                               std::string_view line = {});

}  // namespace vx::core::permit
