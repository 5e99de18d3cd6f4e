// The title travels inside an OSC sequence, so every control character (C0,
// DEL, C1) is dropped from the parts that come from the session.
#include "tui/term/title.h"

#include "platform/text/utf8.h"

namespace vx::tui {
namespace {

constexpr std::size_t kSourceChars = 48;

bool term_title_is_control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// Appends the characters of `text` that are not control characters, looking
// at no more than `most` of them.
void append_visible(std::string& out, std::string_view text, std::size_t most) {
  std::size_t i = 0;
  for (std::size_t seen = 0; i < text.size() && seen < most; ++seen) {
    char32_t c = platform::decode_utf8_lenient(text, i);
    if (!term_title_is_control(c)) platform::append_utf8(out, c);
  }
}

// The project directory's last component when it is a normal name.
std::optional<std::string_view> directory_name(std::string_view dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
  std::size_t slash = dir.rfind('/');
  std::string_view name = slash == std::string_view::npos ? dir : dir.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || !platform::utf8_is_valid(name))
    return std::nullopt;
  return name;
}

std::string_view state_mark(const TitleInputs& in) {
  if (in.permission_waiting || in.question_open) return "? ";
  if (in.turn_state != 0 || in.compaction_running) return "⋯ ";
  if (in.notice_mark) return "● ";
  if (!in.log_empty) return "✓ ";
  return "";
}

}  // namespace

std::string_view first_request_line(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.size() < text.size() && line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

void title_text(const TitleInputs& in, std::string& out) {
  out.clear();
  out += state_mark(in);
  std::string_view source;
  if (!in.tool_summary.empty()) {
    source = in.tool_summary;
  } else if (!in.session_title.empty()) {
    source = in.session_title;
  } else if (in.goal) {
    source = *in.goal;
  } else {
    source = first_request_line(in.first_request);
  }
  if (!source.empty()) {
    append_visible(out, source, kSourceChars);
    out += " · ";
  }
  if (auto name = directory_name(in.project_dir)) {
    append_visible(out, *name, name->size());
    if (!in.build_label.empty()) {
      out += " · vexmoor ";
      out += in.build_label;
    }
  } else {
    out += "vexmoor";
    if (!in.build_label.empty()) {
      out += ' ';
      out += in.build_label;
    }
  }
}

}  // namespace vx::tui
