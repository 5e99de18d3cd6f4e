// The error names the path the person can look at, with the system's reason.
#include "core/context/template_read.h"

#include <fmt/format.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include "core/lang/lang.h"

namespace vx::core {

std::expected<std::string, std::string> read_prompt_template(const PromptTemplateFile& file) {
  std::ifstream in(file.path, std::ios::binary);
  std::ostringstream body;
  if (in) body << in.rdbuf();
  if (!in || in.bad()) {
    const std::error_code ec(errno, std::generic_category());
    return std::unexpected(
        fmt::format(fmt::runtime(translate("{}: {}")), file.path.string(), ec.message()));
  }
  return body.str();
}

}  // namespace vx::core
