// The first step of every decoded terminal input in the interactive session:
// the mouse's own selection with its copy, clicks on links and file names,
// scrolling of the transcript, and everything else on to key dispatch.
#pragma once

#include "platform/clock.h"
#include "platform/env.h"
#include "tui/app/action.h"
#include "tui/app/event.h"
#include "tui/app/state.h"

namespace vx::tui {

// Whether a copied selection also goes to the desktop's copy program: not
// over SSH (SSH_CONNECTION, SSH_CLIENT or SSH_TTY set), and not in terminals
// that copy an OSC 52 by themselves (kitty, ghostty, WezTerm).
[[nodiscard]] bool copy_program_wanted(const platform::EnvLookup& env);

[[nodiscard]] AppAction fullscreen_mouse(App& app, InputEvent event, platform::MonoTime now);

}  // namespace vx::tui
