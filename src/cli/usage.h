// The program's usage text, printed by -h and --help.
#pragma once

#include <string_view>

namespace vx::cli {
std::string_view usage_text_en();
std::string_view usage_text_ru();
}  // namespace vx::cli
