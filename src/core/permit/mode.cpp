// Permission-mode words.
#include "core/permit/mode.h"

namespace vx::core {

std::string_view permission_mode_word(PermissionMode mode) {
  switch (mode) {
    case PermissionMode::Ask:
      return "ask";
    case PermissionMode::Auto:
      return "auto";
    case PermissionMode::Yolo:
      return "yolo";
  }
  return "auto";
}

std::optional<PermissionMode> parse_permission_mode(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (text == "ask") return PermissionMode::Ask;
  if (text == "auto") return PermissionMode::Auto;
  if (text == "yolo") return PermissionMode::Yolo;
  return std::nullopt;
}

}  // namespace vx::core
