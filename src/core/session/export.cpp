// Export of a session branch to Markdown or HTML.
#include "core/session/export.h"

#include <fcntl.h>
#include <fmt/format.h>

#include <cerrno>

#include "ai/reply/reply_items.h"
#include "core/session/fileio.h"
#include "platform/check.h"
#include "platform/text/strings.h"
#include "platform/text/text.h"
#include "platform/text/unicode_space.h"
#include "platform/unique_fd.h"

namespace vx::core::session {

namespace {

constexpr std::string_view kStyle =
    "<style>body{max-width:52rem;margin:2rem "
    "auto;padding:0 1rem;font:16px/1.5 "
    "system-ui,sans-serif}h2{margin-top:2rem;font-size:1rem;text-transform:uppercase;letter-"
    "spacing:.05em;color:#555}pre{background:#f5f5f5;padding:.75rem;overflow-x:auto;white-space:"
    "pre-wrap}.tool{border-left:3px solid #ccc;padding-left:.75rem;color:#444}.error{border-left-"
    "color:#c33}.attachment{color:#555;font-style:italic}</style>\n";

constexpr std::string_view kGapNote =
    "gap: part of the session log could not be read here and is left out";

struct Doc {
  bool html;
  std::string out;
  bool gap_marked = false;  // the last thing written is the gap note

  // One note for a run of lost or unreadable records.
  void gap() {
    if (gap_marked) return;
    gap_marked = true;
    if (html) {
      out += "<p class=\"gap\">" + platform::escape_html(kGapNote) + "</p>\n";
    } else {
      out += fmt::format("> {}\n\n", kGapNote);
    }
  }

  void heading(std::string_view name) {
    if (html) {
      out += "<h2>" + platform::escape_html(name) + "</h2>\n";
    } else {
      out += fmt::format("## {}\n\n", name);
    }
  }
  void paragraph(std::string_view t) {
    t = platform::trim_unicode_space_end(t);
    if (html) {
      out += "<p>" + platform::escape_html(t) + "</p>\n";
    } else {
      out += t;
      out += "\n\n";
    }
  }
  void tool_block(std::string_view title, std::string_view body, bool error) {
    body = platform::trim_unicode_space_end(body);
    if (html) {
      out += error ? "<div class=\"tool error\">" : "<div class=\"tool\">";
      out += "<h2>" + platform::escape_html(title) + (error ? " (error)" : "") + "</h2>\n";
      out += "<pre>" + platform::escape_html(body) + "</pre></div>\n";
      return;
    }
    // The fence is longer than any run of backquotes in the body, so a body
    // holding ``` cannot close it early.
    size_t longest = 0, run = 0;
    for (char c : body) {
      run = c == '`' ? run + 1 : 0;
      longest = std::max(longest, run);
    }
    const std::string fence(std::max<size_t>(3, longest + 1), '`');
    out += fmt::format("## {}{}\n\n{}\n{}\n{}\n\n", title, error ? " (error)" : "", fence, body,
                       fence);
  }
  void attachment(std::string_view name, std::string_view description) {
    if (html) {
      out += "<p class=\"attachment\">attachment: " + platform::escape_html(name) + " (" +
             platform::escape_html(description) + ")</p>\n";
    } else {
      out += fmt::format("> attachment: {} ({})\n\n", name, description);
    }
  }

  void message(const ai::Message& m) {
    const std::string_view role = m.role == ai::Role::Assistant ? "Assistant" : "User";
    bool after_attachment = false;
    for (const auto& b : m.items) {
      const bool attachment_block =
          b.kind == ai::ItemKind::Image || b.kind == ai::ItemKind::Document;
      switch (b.kind) {
        case ai::ItemKind::Text:
        case ai::ItemKind::Server:
          if (!after_attachment) heading(role);
          paragraph(b.text);
          break;
        case ai::ItemKind::Thinking:
          if (!b.text.empty()) {
            heading("Thinking");
            paragraph(b.text);
          }
          break;
        case ai::ItemKind::ToolUse:
          tool_block(fmt::format("Call `{}`", b.name), b.arguments, false);
          break;
        case ai::ItemKind::ToolResult:
          tool_block("Result", b.result_text(), b.is_error());
          break;
        case ai::ItemKind::Image:
        case ai::ItemKind::Document: {
          if (!after_attachment) heading(role);
          std::string name = platform::terminal_safe_text(b.name).str();
          attachment(name, ai::describe_attachment_block(b).value_or(""));
          break;
        }
      }
      after_attachment = attachment_block;
    }
  }

  void record(const LogRecord& r) {
    switch (r.kind) {
      case RecordKind::Message:
        message(r.message);
        break;
      case RecordKind::Summary:
        heading("Summary");
        paragraph(r.text);
        break;
      case RecordKind::Compact:
        for (const auto& n : r.compact)
          if (n.kind == RecordKind::Message || n.kind == RecordKind::Summary) record(n);
        break;
      case RecordKind::Commit:
        heading("Commit");
        paragraph(format_commit_note(r.commit));
        break;
      case RecordKind::Signed:
        heading("Signed");
        paragraph(format_signature_line(r.signature));
        break;
      default:
        break;
    }
  }
};

}  // namespace

std::string format_commit_note(const CommitRecord& c) {
  const size_t n = c.files.size();
  // Seven bytes, unless the cut would fall inside a character.
  const bool cut = c.sha.size() >= 7 &&
                   (c.sha.size() == 7 || (static_cast<unsigned char>(c.sha[7]) & 0xC0) != 0x80);
  const std::string_view sha = cut ? std::string_view(c.sha).substr(0, 7) : std::string_view(c.sha);
  return fmt::format("committed {}{}{} ({} file{})", sha, c.subject.empty() ? "" : " ", c.subject,
                     n, n == 1 ? "" : "s");
}

std::expected<std::string, SessionError> export_session(const SessionTree& tree, uint32_t leaf,
                                                        bool html) {
  platform::UniqueFd fd(open_cloexec(tree.path.c_str(), O_RDONLY));
  if (!fd) return std::unexpected(sys_error(fmt::format("cannot open {}", tree.path), errno));
  std::string buf;
  std::string title = "Session";
  for (const auto& e : tree.entries) {
    if (e.parent != 0) continue;
    auto first = read_record_at(fd.get(), e.offset, e.length, buf);
    if (first && first->record.kind == RecordKind::Meta)
      title = fmt::format("Session {} \u2014 {}", first->record.cwd, first->record.model);
    break;
  }
  Doc doc{html, {}};
  if (html) {
    doc.out += "<!doctype html>\n<html lang=\"en\">\n<meta charset=\"utf-8\">\n<title>" +
               platform::escape_html(title) + "</title>\n";
    doc.out += kStyle;
    doc.out += "<h1>" + platform::escape_html(title) + "</h1>\n";
  } else {
    doc.out += "# " + title + "\n\n";
  }
  // Lines lost from the middle of the log and lines that cannot be read are
  // passed over with a note where they stood, never silently.
  for (const BranchStep& step : walk_branch(tree.entries, leaf, true)) {
    const LogIndexEntry& e = step.entry;
    if (step.gap_before) doc.gap();
    if (e.kind == kKindUnknown || e.kind == kKindUnknownCritical) continue;
    auto rec = read_record_at(fd.get(), e.offset, e.length, buf);
    if (!rec) {
      doc.gap();
      continue;
    }
    const size_t before = doc.out.size();
    doc.record(rec->record);
    if (doc.out.size() != before) doc.gap_marked = false;
  }
  if (html) doc.out += "</html>\n";
  return std::move(doc.out);
}

}  // namespace vx::core::session
