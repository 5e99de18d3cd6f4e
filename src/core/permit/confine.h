// The kernel's wall under a shell command that the permission engine lets
// run unasked because it only reads: where it may still write, and whether
// such a wall can be put up at all.
#pragma once

#include <optional>

#include "core/permit/state.h"
#include "platform/landlock.h"

namespace vx::core::permit {

// The confinement of a read-only command of this session: writes only to the
// null and terminal devices and, in auto mode, where the read-only rule lets
// output go there, the temporary directory (the tool runner adds the spill
// directory). None where such a command runs bare: in yolo mode, and on a
// kernel without Landlock.
[[nodiscard]] std::optional<platform::Confinement> read_only_confinement(const PermitState& state);

// Whether a read-only command of this session can run as such: true when it
// needs no confinement or its ruleset can be built; otherwise it is decided
// like any command that is not read-only.
[[nodiscard]] bool read_only_confinement_ready(const PermitState& state);

}  // namespace vx::core::permit
