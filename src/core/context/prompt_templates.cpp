#include "core/context/prompt_templates.h"

#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"

namespace vx::core {

std::optional<PromptTemplateFile> next_prompt_template_file(
    std::filesystem::directory_iterator& listing) {
  std::error_code ec;
  for (; listing != std::filesystem::directory_iterator(); listing.increment(ec)) {
    if (ec) return std::nullopt;
    const std::filesystem::path& path = listing->path();
    std::string file = path.filename().string();
    std::size_t dot = file.rfind('.');
    if (dot == std::string::npos || dot == 0 || file.compare(dot, std::string::npos, ".md") != 0)
      continue;
    std::string name = file.substr(0, dot);
    if (!platform::utf8_is_valid(name)) continue;
    PromptTemplateFile found{std::move(name), path};
    listing.increment(ec);
    if (ec) listing = std::filesystem::directory_iterator();
    return found;
  }
  return std::nullopt;
}

std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    if (std::size_t w = platform::unicode_space_at(text.substr(i)); w > 0) {
      i += w;
      continue;
    }
    std::size_t start = i;
    while (i < text.size() && platform::unicode_space_at(text.substr(i)) == 0) ++i;
    words.push_back(text.substr(start, i - start));
  }
  return words;
}

std::string expand_prompt_template(std::string_view text, std::string_view arguments) {
  constexpr std::string_view kAll = "$ARGUMENTS";
  const std::vector<std::string_view> words = split_words(arguments);
  std::string out;
  out.reserve(text.size() + arguments.size());
  bool placeholder = false;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t dollar = text.find('$', i);
    if (dollar == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, dollar - i));
    if (text.substr(dollar).starts_with(kAll)) {
      out.append(arguments);
      placeholder = true;
      i = dollar + kAll.size();
    } else if (dollar + 1 < text.size() && text[dollar + 1] >= '1' && text[dollar + 1] <= '9') {
      std::size_t n = static_cast<std::size_t>(text[dollar + 1] - '1');
      if (n < words.size()) out.append(words[n]);
      placeholder = true;
      i = dollar + 2;
    } else {
      // Any other "$" stays, together with what follows it.
      out += '$';
      i = dollar + 1;
    }
  }
  if (!placeholder && !arguments.empty()) {
    out += "\n\n";
    out.append(arguments);
  }
  return out;
}

}  // namespace vx::core
