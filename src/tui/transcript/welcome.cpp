// The letters are drawn with whole and half blocks, which every terminal
// font of the transcript has; rows carry no trailing blanks.
#include "tui/transcript/welcome.h"

#include <string_view>

#include "tui/app/state.h"
#include "tui/transcript/rows.h"

namespace vx::tui {
namespace {

constexpr std::size_t kLargeColumns = 56;
constexpr std::size_t kSmallColumns = 40;

constexpr std::string_view kLarge[] = {
    "█   █  █████  █   █  █   █   ███    ███   ████",
    "█   █  █       █ █   ██ ██  █   █  █   █  █   █",
    "█   █  ████     █    █ █ █  █   █  █   █  ████",
    " █ █   █       █ █   █   █  █   █  █   █  █  █",
    "  █    █████  █   █  █   █   ███    ███   █   █",
};

constexpr std::string_view kSmall[] = {
    "█ █ █▀▀ ▀▄▀ █▀▄▀█ █▀█ █▀█ █▀█",
    "▀▄▀ ██▄ █ █ █ ▀ █ █▄█ █▄█ █▀▄",
};

}  // namespace

std::string welcome_banner_text(std::size_t width) {
  if (width < kSmallColumns) return {};
  std::string text;
  auto add = [&](std::string_view row) {
    text.append(row);
    text += '\n';
  };
  if (width >= kLargeColumns)
    for (std::string_view row : kLarge) add(row);
  else
    for (std::string_view row : kSmall) add(row);
  text += "a coding agent for the terminal · " VX_VERSION;
  return text;
}

void push_welcome_banner(App& app) {
  const std::string text = welcome_banner_text(app.screen.content_width);
  if (!text.empty()) push_notice(app, text, StyleSlot::warn);
}

}  // namespace vx::tui
