// Attachment chips and pasted paths.
#include "tui/input/chips.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "ai/reply/reply_items.h"
#include "core/env.h"
#include "core/lang/lang.h"
#include "platform/text/text.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"
#include "tui/app/state.h"
#include "tui/input/editor.h"
#include "tui/input/recall.h"
#include "tui/term/fold.h"
#include "tui/transcript/rows.h"

namespace vx::tui {

namespace {

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

std::string_view skip_ascii_space(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  return s;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> home_dir() {
  auto home = core::process_env().lookup("HOME");
  if (!home || home->empty() || !platform::utf8_is_valid(*home)) return std::nullopt;
  return std::string(*home);
}

std::size_t waiting_attachments(const App& app) {
  return app.line.chips.size() + app.line.pending_attachments.size();
}

// A pasted word that names an image or a PDF document: its path, or none.
std::optional<std::string> pasted_media_path(std::string_view word,
                                             const std::optional<std::string>& home) {
  if (!word.empty() && word.front() == '@') word.remove_prefix(1);
  if (!platform::is_terminal_safe(word)) return std::nullopt;
  std::string path(word);
  if (word.starts_with("file://")) {
    auto decoded = file_url_to_path(word);
    if (!decoded) return std::nullopt;
    path = std::move(*decoded);
  }
  if (path.empty()) return std::nullopt;
  if (path.starts_with("~/") && home) {
    path = *home + "/" + path.substr(2);
  } else if (path.front() != '/') {
    return std::nullopt;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto head = core::read_file_head(path, static_cast<std::size_t>(st.st_size));
  if (!head || core::sniff_attachment(*head).kind == ai::MediaKind::Unknown) return std::nullopt;
  return path;
}

}  // namespace

const std::string& attach_dir(App& app) {
  if (!app.line.attach_dir) {
    std::error_code ec;
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    app.line.attach_dir = ec ? std::string(".") : cwd.string();
  }
  return *app.line.attach_dir;
}

std::optional<std::pair<std::string, std::size_t>> next_shell_word(std::string_view text) {
  if (text.empty() || is_ascii_space(text.front())) return std::nullopt;
  std::string word;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (is_ascii_space(c)) break;
    if (c == '\'') {
      const std::size_t close = text.find('\'', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      word.append(text.substr(i + 1, close - i - 1));
      i = close + 1;
    } else if (c == '"') {
      ++i;
      for (;;) {
        if (i >= text.size()) return std::nullopt;
        if (text[i] == '"') break;
        if (text[i] == '\\') {
          if (++i >= text.size()) return std::nullopt;
        }
        word += text[i++];
      }
      ++i;
    } else if (c == '\\') {
      if (i + 1 >= text.size()) return std::nullopt;
      word += text[i + 1];
      i += 2;
    } else {
      word += c;
      ++i;
    }
  }
  return std::pair(std::move(word), i);
}

std::optional<std::string> file_url_to_path(std::string_view text) {
  if (!text.starts_with("file://")) return std::nullopt;
  std::string_view rest = text.substr(7);
  if (rest.size() > 8 && rest.starts_with("localhost")) rest.remove_prefix(9);
  std::string path;
  path.reserve(rest.size());
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      path += rest[i];
      continue;
    }
    if (i + 2 >= rest.size() || hex_digit(rest[i + 1]) < 0 || hex_digit(rest[i + 2]) < 0) {
      return std::nullopt;
    }
    path += static_cast<char>(hex_digit(rest[i + 1]) * 16 + hex_digit(rest[i + 2]));
    i += 2;
  }
  if (!platform::utf8_is_valid(path)) return std::nullopt;
  return path;
}

std::string parse_attach_path(std::string_view text) {
  if (text.empty()) return {};
  if (text.front() == '@') text.remove_prefix(1);
  std::string candidate(text);
  std::string_view rest = skip_ascii_space(text);
  if (!rest.empty()) {
    std::optional<std::string> only;
    std::size_t words = 0;
    bool failed = false;
    while (!rest.empty()) {
      auto word = next_shell_word(rest);
      if (!word) {
        failed = true;
        break;
      }
      if (!word->first.empty()) {
        ++words;
        only = std::move(word->first);
      }
      rest = skip_ascii_space(rest.substr(word->second));
    }
    if (!failed && words == 1) candidate = std::move(*only);
  }
  if (auto path = file_url_to_path(candidate)) return std::move(*path);
  return candidate;
}

AttachmentChip make_attachment_chip(const core::Attachment& attachment) {
  AttachmentChip chip;
  chip.attachment = attachment;
  const std::filesystem::path resolved(attachment.path);
  const std::string last = resolved.filename().string();
  const std::string name =
      platform::terminal_safe_text(last.empty() ? attachment.name : last).str();
  const std::string size = ai::format_byte_size(attachment.size);
  std::string detail = size;
  auto head = core::read_file_head(attachment.path, static_cast<std::size_t>(attachment.size));
  if (head) {
    const core::SniffResult sniff = core::sniff_attachment(*head);
    if (sniff.kind != ai::MediaKind::Unknown) {
      ai::ContentItem item;
      item.kind = sniff.kind == ai::MediaKind::Pdf ? ai::ItemKind::Document : ai::ItemKind::Image;
      item.flag = static_cast<std::uint8_t>(sniff.kind);
      if (sniff.width && sniff.height) {
        item.width = sniff.width;
        item.height = sniff.height;
      }
      // The head is the whole file only up to 64 KiB: past that the page
      // count it shows would be a guess.
      if (attachment.size <= 65536) item.pages = sniff.pages;
      item.size = attachment.size;
      if (auto described = ai::describe_attachment_block(item)) {
        detail.clear();
        std::string_view d = *described;
        for (std::size_t at; (at = d.find(", ")) != std::string_view::npos;) {
          detail.append(d.substr(0, at));
          detail += " · ";
          d.remove_prefix(at + 2);
        }
        detail.append(d);
      }
    }
  }
  chip.label = "▤ " + name + " · " + detail;
  chip.short_label = "▤ " + name + " (" + size + ")";
  return chip;
}

std::optional<std::string> attach_file(App& app, std::string_view path_text) {
  if (waiting_attachments(app) >= kMostAttachments) {
    return fmt::format("there are already {} attachments — no more can go on one message",
                       kMostAttachments);
  }
  // The same check as `-a`: a text file is refused here, not by the send.
  auto resolved = core::attach_file_argument(path_text, attach_dir(app));
  if (!resolved) return resolved.error();
  const std::filesystem::path path(resolved->path);
  for (const AttachmentChip& c : app.line.chips) {
    if (std::filesystem::path(c.attachment.path) == path) {
      return std::string(path_text) + ": already attached";
    }
  }
  for (const core::Attachment& a : app.line.pending_attachments) {
    if (std::filesystem::path(a.path) == path) return std::string(path_text) + ": already attached";
  }
  app.line.chips.push_back(make_attachment_chip(*resolved));
  return std::nullopt;
}

KeyOutcome attach_pasted_paths(App& app, std::string_view text) {
  std::string_view s = platform::trim_unicode_space_start(text);
  if (s.empty()) return std::nullopt;
  if (s.front() == '@') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  if (s.front() != '\'' && s.front() != '"' && s.front() != '/' && s.front() != '~' &&
      !s.starts_with("file://")) {
    return std::nullopt;
  }
  const std::optional<std::string> home = home_dir();
  std::vector<std::string> accepted;
  std::size_t pos = 0;
  while (pos < s.size()) {
    auto word = next_shell_word(s.substr(pos));
    if (!word || word->second > 4096) break;
    auto path = pasted_media_path(word->first, home);
    if (!path) break;
    accepted.push_back(std::move(*path));
    pos += word->second;
    while (pos < s.size() && is_ascii_space(s[pos])) ++pos;
  }
  if (accepted.empty()) return std::nullopt;
  for (const std::string& path : accepted) {
    if (auto refused = attach_file(app, path)) push_notice(app, core::translate(*refused));
  }
  if (pos < s.size()) (void)editor_apply(app, PasteText{std::string(s.substr(pos))});
  return OutDone{};
}

KeyOutcome paste_before_editor(App& app, std::string_view text) {
  if (paste_into_recall(app, text)) return OutDone{};
  return attach_pasted_paths(app, text);
}

void chip_rows(const App& app, std::size_t width, std::vector<std::string>& rows) {
  std::vector<std::string_view> long_labels;
  std::vector<std::string> owned;  // taken-off attachments have no chip of their own
  owned.reserve(app.line.pending_attachments.size());
  for (const core::Attachment& a : app.line.pending_attachments) {
    owned.push_back("▤ " + platform::terminal_safe_text(a.name).str());
  }
  std::size_t total = 0;
  for (const AttachmentChip& c : app.line.chips) {
    long_labels.push_back(c.label);
    total += styled_width(c.label) + 2;
  }
  for (const std::string& o : owned) {
    long_labels.push_back(o);
    total += styled_width(o) + 2;
  }
  if (long_labels.empty()) return;
  const std::size_t w = std::max<std::size_t>(width, 4);
  const bool fits = total <= w;
  std::vector<std::string_view> labels = long_labels;
  if (!fits) {
    for (std::size_t i = 0; i < app.line.chips.size(); ++i)
      labels[i] = app.line.chips[i].short_label;
  }
  std::string row;
  std::size_t used = 0;
  auto flush = [&] {
    if (row.empty()) return;
    rows.push_back(app.screen.theme.style(StyleSlot::prompt) + row + app.screen.theme.reset);
    row.clear();
    used = 0;
  };
  for (std::string_view label : labels) {
    const std::size_t need = styled_width(label) + (used ? 2 : 0);
    if (used && used + need > w) flush();
    if (used) {
      row += "  ";
      used += 2;
    }
    used += push_fitted(label, w - used, row);
  }
  flush();
}

}  // namespace vx::tui
