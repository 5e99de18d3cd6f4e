// `/memory` alone opens the window of facts (tui/memory/window.h); its words edit by name.
#include "tui/commands/memory_command.h"

#include "core/lang/lang.h"
#include "core/memory/edits.h"
#include "platform/text/unicode_space.h"
#include "tui/commands/calls.h"
#include "tui/git/keys.h"
#include "tui/memory/link.h"
#include "tui/memory/window.h"
#include "tui/transcript/rows.h"

namespace vx::tui {
namespace {

namespace mem = core::memory;

constexpr std::string_view kMemoryCommandUsage =
    "`/memory` \xE2\x80\x94 the window: type to filter, ^N new, ^E edit, Del delete \xC2\xB7 "
    "`/memory add [--global] KEY TEXT` \xC2\xB7 `/memory rm KEY`";

CommandOutcome usage(App& app) {
  push_notice(app, core::translate(kMemoryCommandUsage), StyleSlot::dim);
  return OutDone{};
}

std::pair<std::string_view, std::string_view> split_at_space(std::string_view text) {
  const auto at = text.find(' ');
  if (at == std::string_view::npos) return {text, {}};
  return {text.substr(0, at), platform::trim_unicode_space(text.substr(at + 1))};
}

CommandOutcome started(App& app, bool ok) {
  if (!ok) push_notice(app, core::translate("could not start the memory edit"), StyleSlot::error);
  return OutDone{};
}

}  // namespace

CommandOutcome memory_command(App& app, std::string_view args) {
  if (!app.memory.hub) {
    push_notice(app, core::translate("the memory is off: `memory = \"on\"` in settings.toml"),
                StyleSlot::dim);
    return OutDone{};
  }
  args = platform::trim_unicode_space(args);
  if (args.empty()) {
    close_work_windows(app);
    open_memory_window(app.memory);
    // An empty window over a store that did not read would say "nothing remembered".
    if (auto unreadable = mem::unreadable_memory(*app.memory.hub))
      push_notice(app, *unreadable, StyleSlot::error);
    return OutDone{};
  }
  auto [word, rest] = split_at_space(args);
  if (word == "add") {
    std::uint8_t scope = mem::kProjectScope;
    if (rest.starts_with("--global")) {
      scope = mem::kGlobalScope;
      rest = platform::trim_unicode_space(rest.substr(8));
    }
    auto [key, text] = split_at_space(rest);
    if (key.empty() || text.empty()) return usage(app);
    return started(app, mem::spawn_remember_fact(
                            app.memory.hub, {std::string(key), std::string(text), "", scope, {}}));
  }
  if (word == "rm") {
    if (rest.empty() || rest.find(' ') != std::string_view::npos) return usage(app);
    return started(app,
                   mem::spawn_forget_fact(app.memory.hub, mem::kEitherScope, std::string(rest)));
  }
  return usage(app);
}

void memory_changed(App& app, platform::MonoTime now) {
  if (!app.memory.hub) return;
  refresh_memory_counts(app);
  const bool window = app.memory.window.open;
  const std::optional<std::string> message = memory_window_rows(app.memory);
  if (!message) return;
  // Over the window the outcome is a passing line; /memory add and rm say
  // theirs in the transcript.
  if (window)
    show_flash(app, *message, now);
  else
    push_notice(app, *message, StyleSlot::dim);
}

}  // namespace vx::tui
