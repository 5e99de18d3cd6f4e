// The session tree: index entries in memory, branch walks, single records and
// the small previews the catalogue draws from a log.
#include "core/session/tree.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "core/peer/preamble.h"
#include "core/session/fileio.h"
#include "core/session/repair.h"
#include "core/turn/harness_texts.h"
#include "platform/check.h"
#include "platform/text/strings.h"
#include "platform/unique_fd.h"

namespace vx::core::session {

std::expected<SessionTree, SessionError> open_session_tree(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0)
    return std::unexpected(sys_error(fmt::format("cannot open {}", path), errno));
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  const std::string index_path = session_index_path(path);
  std::string index_bytes = read_whole_file(index_path).value_or(std::string());

  SessionTree tree;
  tree.path = path;
  if (!index_bytes.empty() && index_bytes.size() % kIndexEntrySize == 0) {
    auto entries = unpack_index_entries(index_bytes);
    const bool tags_ok = std::none_of(entries.begin(), entries.end(),
                                      [](const LogIndexEntry& e) { return e.kind == kKindNone; });
    // Entries that do not follow each other line by line leave lines out:
    // the repair below finds whether those lines are damaged or only unindexed.
    bool contiguous = true;
    for (size_t i = 0; i < entries.size() && contiguous; ++i)
      contiguous = entries[i].offset == (i == 0 ? 0 : entries[i - 1].line_end());
    if (tags_ok && contiguous && entries.back().line_end() == size) {
      tree.entries = std::move(entries);
      VX_TRY_VOID(resolve_unknown_kinds(path, tree.entries));
      return tree;
    }
  }
  platform::UniqueFd fd(open_cloexec(path.c_str(), O_RDONLY));
  if (!fd) return std::unexpected(sys_error(fmt::format("cannot open {}", path), errno));
  IndexRepair rep = VX_TRY(repair_index_prefix(fd.get(), size, index_bytes));
  VX_TRY_VOID(resolve_unknown_kinds(path, rep.entries));
  if (repair_needs_rewrite(rep) && try_lock_now(fd.get())) {
    platform::UniqueFd ifd(open_cloexec(index_path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600));
    if (ifd) (void)rewrite_index_tail(ifd.get(), rep.entries, rep.kept, rep.must_cut);
  }
  tree.entries = std::move(rep.entries);
  return tree;
}

std::vector<BranchStep> walk_branch(const std::vector<LogIndexEntry>& entries, uint32_t id,
                                    bool to_root) {
  std::vector<BranchStep> out;
  size_t i = find_entry(entries, id);
  while (i < entries.size()) {
    const LogIndexEntry& e = entries[i];
    out.push_back(BranchStep{e, false});
    if (e.parent == 0 || e.parent >= e.id || e.kind == kKindMeta) break;
    if (!to_root && (e.kind == kKindSummary || e.kind == kKindCompact)) break;
    size_t p = find_entry(entries, e.parent);
    if (p == entries.size()) {
      // The parent's line was lost: go on from the nearest older record.
      out.back().gap_before = true;
      p = find_entry_below(entries, e.parent);
    }
    i = p;
  }
  std::reverse(out.begin(), out.end());
  // Gaps were noted on the newer record of each pair; the walk is root first.
  return out;
}

RecordPart record_part(const LogRecord& record) {
  switch (record.kind) {
    case RecordKind::Message:
      return record.message.role == ai::Role::User ? RecordPart::PersonMessage
                                                   : RecordPart::ModelMessage;
    case RecordKind::Commit:
    case RecordKind::Signed:
    case RecordKind::Model:
    case RecordKind::Todo:
    case RecordKind::Goal:
    case RecordKind::Schedule:
    case RecordKind::Ultra:
      return RecordPart::Beside;
    default:
      return RecordPart::Parting;
  }
}

bool ContinuationTracker::joins(RecordPart part, bool gap_before) {
  if (gap_before) open_user_ = false;
  switch (part) {
    case RecordPart::PersonMessage: {
      const bool joined = open_user_;
      open_user_ = true;
      return joined;
    }
    case RecordPart::Beside:
      return false;
    default:
      open_user_ = false;
      return false;
  }
}

void join_message_part(ai::Message& into, ai::Message part) {
  for (ai::ContentItem& b : part.items) {
    if (b.kind == ai::ItemKind::ToolResult) {
      auto same = std::find_if(into.items.begin(), into.items.end(), [&](const ai::ContentItem& o) {
        return o.kind == ai::ItemKind::ToolResult && o.id == b.id;
      });
      if (same != into.items.end()) {
        *same = std::move(b);
        continue;
      }
    }
    into.items.push_back(std::move(b));
  }
}

std::expected<ParsedLine, SessionError> read_record_at(int fd, uint64_t offset, uint32_t length,
                                                       std::string& buffer) {
  buffer.resize(length);
  VX_TRY_VOID(pread_exact(fd, offset, length, buffer.data()));
  auto parsed = parse_session_line(buffer);
  if (!parsed) return std::unexpected(SessionError{SessionErrorKind::InvalidData, parsed.error()});
  return std::move(*parsed);
}

std::expected<ParsedLine, SessionError> read_session_record(const SessionTree& tree, uint32_t id) {
  // A tree that holds only the end of its index still knows its first entries.
  const std::vector<LogIndexEntry>* in = &tree.entries;
  size_t i = find_entry(*in, id);
  if (i == in->size() && tree.start.before > 0) {
    in = &tree.start.first;
    i = find_entry(*in, id);
  }
  if (i == in->size())
    return std::unexpected(
        SessionError{SessionErrorKind::InvalidData, fmt::format("there is no record {}", id)});
  platform::UniqueFd fd(open_cloexec(tree.path.c_str(), O_RDONLY));
  if (!fd) return std::unexpected(sys_error(fmt::format("cannot open {}", tree.path), errno));
  std::string buf;
  return read_record_at(fd.get(), (*in)[i].offset, (*in)[i].length, buf);
}

namespace {

// The value of the first top-level key spelled exactly "usage".
std::optional<PricedUsage> line_usage(std::string_view line) {
  json::JsonCursor c(line);
  if (!json::json_begin_object(c)) return std::nullopt;
  for (;;) {
    auto k = json::json_next_key(c);
    if (!k || !*k) return std::nullopt;
    if (!(*k)->has_escapes && (*k)->text == "usage") {
      auto u = read_log_usage(c);
      if (!u) return std::nullopt;
      return *u;
    }
    if (!json::json_skip_value(c)) return std::nullopt;
  }
}

}  // namespace

std::expected<BranchWithUsage, SessionError> read_branch_with_usage(const SessionTree& tree,
                                                                    uint32_t id) {
  std::string bytes = VX_TRY(read_whole_file(tree.path));
  BranchWithUsage out;
  ContinuationTracker joins;
  size_t last_message = SIZE_MAX;
  for (const BranchStep& step : walk_branch(tree.entries, id, true)) {
    const auto& e = step.entry;
    if (step.gap_before) ++out.passed_over;
    if (e.kind == kKindUnknown || e.kind == kKindUnknownCritical) continue;
    std::optional<ParsedLine> parsed;
    std::string_view line;
    if (e.offset + e.length <= bytes.size()) {
      line = std::string_view(bytes.data() + e.offset, e.length);
      if (auto p = parse_session_line(line)) parsed = std::move(*p);
    }
    if (!parsed) {
      ++out.passed_over;
      (void)joins.joins(RecordPart::Unreadable, step.gap_before);
      continue;
    }
    if (joins.joins(record_part(parsed->record), step.gap_before) &&
        last_message < out.records.size()) {
      join_message_part(out.records[last_message].line.record.message,
                        std::move(parsed->record.message));
      continue;
    }
    if (parsed->record.kind == RecordKind::Message) last_message = out.records.size();
    out.records.push_back(RecordWithUsage{std::move(*parsed), line_usage(line)});
  }
  return out;
}

}  // namespace vx::core::session

namespace vx::core::session {
namespace {

constexpr std::string_view kNoteOpen = "<note from=\"vexmoor\"";
constexpr std::string_view kNoteClose = "</note>";

bool is_todo_text(std::string_view t) {
  return t.starts_with("<todo>") && t.ends_with("</todo>");
}

bool is_peer_letter(std::string_view t) {
  return t.starts_with(kPeerMessageOpen) &&
         (t.ends_with(kPeerPreamble) || t.ends_with(kPeerYoloPreamble));
}

bool left_out_of_fallback(std::string_view t) {
  if (is_todo_text(t) || is_peer_letter(t)) return true;
  const bool note = t.starts_with(kNoteOpen) && t.ends_with(kNoteClose);
  if (note && t.find("job ") != std::string_view::npos) return true;
  if (note && (t.find(" finished: ") != std::string_view::npos ||
               t.find(" failed: ") != std::string_view::npos ||
               t.find(" was stopped by the person; do not start it again unless they ask") !=
                   std::string_view::npos))
    return true;
  if (t.starts_with("<note from=\"vexmoor\" about=\"git\">") && t.ends_with(kNoteClose))
    return true;
  return is_harness_note(t);
}

bool is_text_block(const ai::ContentItem& b) {
  return b.kind == ai::ItemKind::Text || b.kind == ai::ItemKind::Server;
}

void join_with_blank(std::string& out, std::string_view t) {
  if (!out.empty()) out.push_back(' ');
  out += t;
}

// Removes every occurrence of an attachment's path from the text, with an
// "@" just before it, and the blanks after it when blanks precede it.
void remove_path(std::string& text, std::string_view path) {
  if (path.empty()) return;
  size_t pos = 0;
  while ((pos = text.find(path, pos)) != std::string::npos) {
    size_t start = pos, end = pos + path.size();
    if (start > 0 && text[start - 1] == '@') --start;
    const bool blank_before = start == 0 || text[start - 1] == ' ' || text[start - 1] == '\t';
    if (blank_before)
      while (end < text.size() && (text[end] == ' ' || text[end] == '\t')) ++end;
    text.erase(start, end - start);
    pos = start;
  }
}

// A reference the person wrote for an attachment names it as they typed it
// ("@shot.png", "./shots/a.png"; the "@" is gone where the prompt was read
// before it was kept), while the attachment keeps the path it resolved to: a
// word that ends that path at a "/" is the same file.
void remove_reference(std::string& text, std::string_view path) {
  if (path.empty()) return;
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
  size_t pos = 0;
  while (pos < text.size()) {
    if (blank(text[pos])) {
      ++pos;
      continue;
    }
    size_t end = pos;
    while (end < text.size() && !blank(text[end])) ++end;
    std::string_view word = std::string_view(text).substr(pos, end - pos);
    if (word.starts_with('@')) word.remove_prefix(1);
    while (word.starts_with("./")) word.remove_prefix(2);
    const bool same =
        !word.empty() &&
        (path == word || (path.ends_with(word) && path[path.size() - word.size() - 1] == '/'));
    if (!same) {
      pos = end;
      continue;
    }
    const bool blank_before = pos == 0 || text[pos - 1] == ' ' || text[pos - 1] == '\t';
    if (blank_before)
      while (end < text.size() && (text[end] == ' ' || text[end] == '\t')) ++end;
    text.erase(pos, end - pos);
  }
}

}  // namespace

std::optional<std::pair<std::string, bool>> persons_display_text(
    const std::vector<ai::ContentItem>& blocks) {
  std::string text;
  for (const auto& b : blocks)
    if (is_text_block(b) && !is_harness_text(b.text) && !is_todo_text(b.text))
      join_with_blank(text, b.text);
  bool attachments = false;
  for (const auto& b : blocks) {
    if (b.kind == ai::ItemKind::Image || b.kind == ai::ItemKind::Document) {
      attachments = true;
      remove_path(text, b.path);
      remove_reference(text, b.path);
    }
  }
  if (!platform::is_blank(text)) return std::pair{std::move(text), false};
  if (attachments) {
    std::string labels;
    for (const auto& b : blocks)
      if (b.kind == ai::ItemKind::Image || b.kind == ai::ItemKind::Document)
        join_with_blank(labels, fmt::format("[attachment {}]", b.name));
    return std::pair{labels, true};
  }
  return std::nullopt;
}

std::pair<std::string, bool> request_display_text(const std::vector<ai::ContentItem>& blocks) {
  if (auto persons = persons_display_text(blocks)) return std::move(*persons);
  std::string fallback;
  for (const auto& b : blocks)
    if (is_text_block(b) && !left_out_of_fallback(b.text))
      join_with_blank(fallback, titled_words_of(b.text));
  return {fallback, false};
}

std::string_view past_marker_lines(std::string_view answer) {
  bool ultra_seen = false;
  bool goal_text = false;  // the lines of a `GOAL:`, up to its `CHECK:`
  size_t start = 0;
  while (start < answer.size()) {
    const size_t nl = answer.find('\n', start);
    std::string_view s = answer.substr(start, nl == std::string_view::npos ? nl : nl - start);
    // A code fence opens text a person reads, whatever stands inside it.
    if (platform::trim_spaces(s).starts_with("```")) return answer.substr(start);
    // "**ULTRA: done**" is a marker line too.
    while (!s.empty() &&
           (s.front() == ' ' || s.front() == '\t' || s.front() == '*' || s.front() == '`'))
      s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
      s.remove_suffix(1);
    if (s.starts_with("ULTRA:")) {
      ultra_seen = true;
      goal_text = false;
    } else if (s.starts_with("GOAL:")) {
      goal_text = ultra_seen;
    } else if (s.starts_with("CHECK:")) {
      goal_text = false;
    } else if (!s.empty() && !goal_text) {
      return answer.substr(start);
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return {};
}

std::string one_line_excerpt(std::string_view text, size_t n) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view line =
        text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = platform::trim_spaces(line);
    if (!line.empty()) {
      // Count characters, not bytes: continuation bytes do not start one.
      size_t chars = 0, cut = line.size();
      for (size_t i = 0; i < line.size(); ++i) {
        if ((static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) continue;
        if (chars == n) {
          cut = i;
          break;
        }
        ++chars;
      }
      std::string out(line.substr(0, cut));
      if (cut < line.size()) out += "\u2026";
      return out;
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return {};
}

std::optional<std::string> message_excerpt(const ai::Message& message) {
  std::string joined;
  std::string_view text;
  if (message.role == ai::Role::User) {
    joined = request_display_text(message.items).first;
    text = joined;
  } else {
    // A reply of one text (a long answer, often) is read where it is.
    size_t texts = 0;
    for (const auto& b : message.items)
      if (is_text_block(b) && texts++ == 0) text = b.text;
    if (texts > 1) {
      for (const auto& b : message.items)
        if (is_text_block(b)) join_with_blank(joined, b.text);
      text = joined;
    }
    text = past_marker_lines(text);
  }
  if (platform::is_blank(text)) return std::nullopt;
  return one_line_excerpt(text, 160);
}

void note_message_excerpt(ai::Role role, std::optional<std::string> excerpt,
                          SessionPreview& preview) {
  auto& slot = role == ai::Role::User ? preview.asked : preview.answered;
  if (excerpt && (!slot || slot->empty())) slot = std::move(excerpt);
}

void note_record_preview(LogRecord record, SessionPreview& preview) {
  if (record.kind == RecordKind::Message) {
    note_message_excerpt(record.message.role, message_excerpt(record.message), preview);
  } else if (record.kind == RecordKind::Model) {
    if (!preview.model || preview.model->empty()) preview.model = std::move(record.model);
  }
}

}  // namespace vx::core::session
