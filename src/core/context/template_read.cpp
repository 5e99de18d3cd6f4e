// The error names the path the person can look at, with the system's reason.
#include "core/context/template_read.h"

#include <fmt/format.h>

#include "core/lang/lang.h"
#include "platform/files.h"

namespace vx::core {

std::expected<std::string, std::string> read_prompt_template(const PromptTemplateFile& file) {
  auto text = platform::read_file_text(file.path, kPromptTemplateBytes);
  if (!text) {
    return std::unexpected(
        fmt::format(fmt::runtime(translate("{}: {}")), file.path.string(),
                    platform::file_read_reason(text.error().sys_errno, kPromptTemplateBytes)));
  }
  return std::move(*text);
}

}  // namespace vx::core
