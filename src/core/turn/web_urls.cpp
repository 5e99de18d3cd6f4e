// Finding the person's web addresses in what they type.
#include "core/turn/web_urls.h"

#include "core/permit/state.h"
#include "platform/text/unicode_space.h"

namespace vx::core {
namespace {

constexpr std::string_view kQuoting = "\"'<>`";
constexpr std::string_view kTrailing = ")]},.;";

// The address a word holds, or an empty view; a scheme with nothing after it
// is no address.
std::string_view url_of_word(std::string_view word) {
  size_t scheme = 8;
  size_t at = word.find("https://");
  if (at == std::string_view::npos) {
    scheme = 7;
    at = word.find("http://");
  }
  if (at == std::string_view::npos) return {};
  std::string_view url = word.substr(at);
  while (url.size() > scheme && kTrailing.find(url.back()) != std::string_view::npos)
    url.remove_suffix(1);
  return url.size() > scheme ? url : std::string_view{};
}

}  // namespace

std::vector<std::string_view> urls_in_text(std::string_view text) {
  std::vector<std::string_view> found;
  size_t start = 0;
  size_t i = 0;
  auto end_word = [&](size_t end) {
    if (std::string_view url = url_of_word(text.substr(start, end - start)); !url.empty())
      found.push_back(url);
  };
  while (i < text.size()) {
    size_t sep = platform::unicode_space_at(text.substr(i));
    if (sep == 0 && kQuoting.find(text[i]) != std::string_view::npos) sep = 1;
    if (sep == 0) {
      ++i;
      continue;
    }
    end_word(i);
    i += sep;
    start = i;
  }
  end_word(text.size());
  return found;
}

void remember_urls_in_text(AgentSession& s, std::string_view text) {
  if (!s.services.remember_web_url) return;
  for (std::string_view url : urls_in_text(text)) s.services.remember_web_url(url);
}

bool takes_person_urls(const AgentSession& s) {
  return s.services.remember_web_url && !(s.services.permit && s.services.permit->is_subagent);
}

}  // namespace vx::core
