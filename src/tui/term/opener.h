// Hands a link or a file to the system's opener (the programs of BROWSER,
// explorer.exe under WSL, then xdg-open and open) on a thread of its own, so
// that the interface never waits for it. Every "open in the browser" of the
// interface comes here: links, the sidebar, the git window, the usage page.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/env.h"

namespace vx::tui {

// The programs to try, in order: each entry of BROWSER split at ":" (blank
// entries skipped), "explorer.exe" under WSL, then "xdg-open" and "open".
[[nodiscard]] std::vector<std::string> opener_candidates(const platform::EnvLookup& env);

// Starts the first candidate that can be started with `target` as its only
// argument, its streams on the null device and the providers' secrets
// scrubbed from its environment, and waits for it to end; its exit status is
// not looked at and no later candidate is tried. Programs are found on the
// lookup's PATH; one that is openvt under another name is passed over.
// Answers the candidate that ran, or none when none could.
std::optional<std::string> run_opener(const std::string& target, const platform::EnvLookup& env);

// run_opener on a detached thread named "browser", with the environment read
// when the thread runs. Returns at once; every failure is silent.
void open_in_browser(std::string target);

}  // namespace vx::tui
