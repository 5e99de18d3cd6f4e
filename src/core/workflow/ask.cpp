// Reading an ask step's choice list from the end of its prompt.
#include "core/workflow/ask.h"

#include "core/workflow/file.h"
#include "platform/text/unicode_space.h"

namespace vx::core::workflow {
namespace {

using platform::trim_unicode_space;
using platform::trim_unicode_space_start;

size_t indent_of(std::string_view line) {
  return line.size() - trim_unicode_space_start(line).size();
}

bool is_option(std::string_view line) { return trim_unicode_space_start(line).starts_with("- "); }

}  // namespace

std::expected<AskChoices, std::string> parse_ask_choices(std::string_view prompt) {
  const auto lines = workflow_lines(prompt);
  size_t end = lines.size();
  while (end > 0) {
    const std::string_view l = lines[end - 1];
    const std::string_view t = trim_unicode_space(l);
    if (t.empty() || t == "-" || is_option(l) || indent_of(l) > 0) {
      --end;
      continue;
    }
    break;
  }
  AskChoices out;
  for (size_t i = 0; i < end; ++i) {
    if (i) out.question += '\n';
    out.question += lines[i];
  }
  out.question = std::string(platform::trim_unicode_space_end(out.question));
  if (end == 0 || trim_unicode_space(out.question).empty())
    return std::unexpected("an ask choice list needs question text before it");
  size_t indent = SIZE_MAX;
  for (size_t i = end; i < lines.size(); ++i)
    if (is_option(lines[i])) indent = std::min(indent, indent_of(lines[i]));
  if (indent == SIZE_MAX) indent = 0;
  constexpr std::string_view kLabels = "ask choice labels must be non-empty and unique";
  for (size_t i = end; i < lines.size(); ++i) {
    const std::string_view l = lines[i];
    const std::string_view t = trim_unicode_space(l);
    if (out.options.empty() && t.empty()) continue;
    if (indent_of(l) == indent && t == "-" && !l.empty()) return std::unexpected(std::string(kLabels));
    if (indent_of(l) == indent && is_option(l)) {
      std::string_view text = trim_unicode_space_start(l).substr(2);
      AskOption o;
      const size_t dash = text.find("\xE2\x80\x94");
      o.label = trim_unicode_space(text.substr(0, dash));
      if (dash != std::string_view::npos) o.description = trim_unicode_space(text.substr(dash + 3));
      for (const auto& prior : out.options)
        if (prior.label == o.label) return std::unexpected(std::string(kLabels));
      if (o.label.empty()) return std::unexpected(std::string(kLabels));
      out.options.push_back(std::move(o));
      continue;
    }
    if (out.options.empty())
      return std::unexpected("an ask choice list must start with `- Label`");
    std::string& d = out.options.back().description;
    if (!d.empty()) d += '\n';
    d += t;
  }
  if (out.options.size() < 2 || out.options.size() > 4)
    return std::unexpected("an ask choice list needs 2-4 options");
  return out;
}

std::expected<AskChoices, std::string> ask_step_question(std::string_view prompt, bool required) {
  auto parsed = parse_ask_choices(prompt);
  if (parsed || required) return parsed;
  AskChoices whole;
  whole.question = std::string(trim_unicode_space(prompt));
  whole.options.push_back({"Go on", "nothing to add: the workflow goes on"});
  return whole;
}

bool ask_answer_valid(const AskChoices& question, bool required, bool several,
                      const AskReply& reply) {
  const size_t n = question.options.size();
  if (n > 4) return false;
  if ((reply.marked >> n) != 0) return false;
  const int chosen = __builtin_popcount(reply.marked);
  if (!several && chosen > 1) return false;
  if (!required) return true;
  return chosen == 1 && trim_unicode_space(reply.text).empty() && !several;
}

std::expected<std::string, std::string> ask_step_answer(const AskChoices& question, bool required,
                                                        const AskReply& reply) {
  const std::string_view words = trim_unicode_space(reply.text);
  if (!ask_answer_valid(question, required, false, reply) || (reply.marked == 0 && words.empty()))
    return std::unexpected("the question needs a valid explicit answer");
  std::string out;
  for (size_t i = 0; i < question.options.size(); ++i)
    if (reply.marked & (1u << i)) {
      if (!out.empty()) out += '\n';
      out += question.options[i].label;
    }
  if (!words.empty()) {
    if (!out.empty()) out += '\n';
    out += words;
  }
  return out;
}

}  // namespace vx::core::workflow
