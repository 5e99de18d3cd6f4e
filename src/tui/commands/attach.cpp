// /attach and /detach.
#include "tui/commands/attach.h"

#include <charconv>

#include "core/lang/lang.h"
#include "platform/text/unicode_space.h"
#include "tui/input/chips.h"
#include "tui/transcript/rows.h"

namespace vx::tui {

namespace {

void commands_attach_info(App& app, std::string_view text) {
  push_notice(app, text, StyleSlot::text);
}

// A decimal number with an optional leading +; none for anything else.
std::optional<std::uint64_t> attachment_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

}  // namespace

CommandOutcome attach_command(App& app, bool detach, std::string_view args) {
  // The files wait as the input box's chips, whichever way they came.
  auto& waiting = app.line.chips;
  if (detach) {
    if (args.empty()) {
      waiting.clear();
      return OutDone{};
    }
    const auto n = attachment_number(args);
    if (!n || *n == 0 || *n > waiting.size()) {
      std::string text(core::translate("there is no attachment `{}`; `/attach` — the list with numbers"));
      text.replace(text.find("{}"), 2, args);
      commands_attach_info(app, text);
      return OutDone{};
    }
    waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(*n - 1));
    return OutDone{};
  }
  if (args.empty()) {
    if (waiting.empty()) {
      commands_attach_info(
          app,
          core::translate("there are no attachments: `/attach path`, or an `@path` in the text"));
      return OutDone{};
    }
    std::string text(core::translate("the attachments of the next message (`/detach N` — drop one):"));
    for (std::size_t i = 0; i < waiting.size(); ++i) {
      text += "\n  " + std::to_string(i + 1) + "  " + waiting[i].attachment.name;
    }
    commands_attach_info(app, text);
    return OutDone{};
  }
  if (auto refused = attach_file(app, parse_attach_path(platform::trim_unicode_space(args))))
    commands_attach_info(app, *refused);
  return OutDone{};
}

}  // namespace vx::tui
