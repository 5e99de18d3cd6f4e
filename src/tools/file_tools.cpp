// read, write and edit as the model sees them.
#include "tools/file_tools.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>

#include "core/attach.h"
#include "tools/near.h"
#include "tools/shell/spill.h"

namespace vx::tools {
namespace {

bool has_attachment_extension(const std::string& path) {
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  std::string ext = path.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
  for (const char* e : {"png", "jpg", "jpeg", "gif", "webp", "heic", "heif", "pdf"})
    if (ext == e) return true;
  return false;
}

// The steps every file-changing tool shares before and after its handler.
struct ChangeGuard {
  const ToolContext& ctx;
  std::string normalized;
  std::optional<uint64_t> before() {
    auto fp = ctx.read_registry ? lookup_file_read(*ctx.read_registry, normalized) : std::nullopt;
    if (ctx.rewind) ctx.rewind->snapshot_before_write(normalized);
    return fp;
  }
  void after(uint64_t fingerprint) {
    if (ctx.read_registry) ctx.read_registry->record(normalized, fingerprint);
    if (ctx.rewind) ctx.rewind->note_snapshot_after(normalized, fingerprint);
  }
};

// The path as a shell word, for a command the model is told to run.
std::string shell_word(std::string_view path) {
  const bool plain = !path.empty() && std::all_of(path.begin(), path.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_./-+,:@%").find(c) != std::string_view::npos;
  });
  if (plain) return std::string(path);
  std::string out = "'";
  for (char c : path) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A window that ends inside a line (one line longer than the cap): which line, how far it
// got, and the command that reads on, since read's own window counts whole lines only.
std::string cut_line_note(const std::string& text, uint64_t offset, uint64_t cap,
                          std::string_view path_arg) {
  if (text.empty() || text.back() == '\n') return {};
  const uint64_t line = offset + static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n'));
  const size_t lf = text.rfind('\n');
  const uint64_t shown = text.size() - (lf == std::string::npos ? 0 : lf + 1);
  return fmt::format(
      "; line {} is longer than {} bytes and was cut after byte {}: read on with bash, e.g. "
      "sed -n '{}p' {} | cut -b {}-{}",
      line + 1, cap, shown, line + 1, shell_word(path_arg), shown + 1, shown + cap);
}

}  // namespace

std::optional<core::ToolOutput> tool_read(const ToolContext& ctx, const std::string& joined,
                                          const std::string& path_arg,
                                          const std::string& normalized) {
  struct stat st;
  if (::stat(joined.c_str(), &st) < 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto head = core::read_file_head(joined, static_cast<size_t>(st.st_size));
  if (!head || core::sniff_attachment(*head).kind == ai::MediaKind::Unknown) return std::nullopt;
  core::Attachment a{path_arg, joined, static_cast<uint64_t>(st.st_size)};
  auto block = core::load_attachment(a, core::AttachmentLimits{});
  if (ctx.read_registry) ctx.read_registry->forget(normalized);
  if (!block) return core::ToolOutput::error(block.error());
  core::ToolOutput out;
  out.text = fmt::format("{}: {}", path_arg, core::describe_attachment_block(*block).value_or(""));
  out.path = normalized;
  out.attachment = std::move(*block);
  return out;
}

core::ToolOutput tool_read_file(const ToolContext& ctx, const ToolArgs& args) {
  const std::string* path = arg_string(args, "path");
  if (!path) return core::ToolOutput::error("a required argument is missing: path");
  uint64_t offset = static_cast<uint64_t>(arg_int(args, "offset").value_or(0));
  uint64_t limit = static_cast<uint64_t>(arg_int(args, "limit").value_or(0));
  std::string joined = resolve_path_arg(ctx.root, *path);
  std::string normalized = normalize_path(joined);
  if (has_attachment_extension(joined)) {
    if (auto out = tool_read(ctx, joined, *path, normalized)) return std::move(*out);
  }
  auto r = read_file_checked(joined, offset, limit, ctx.tool_output_bytes);
  if (!r) {
    if (ctx.read_registry) ctx.read_registry->forget(normalized);
    if (r.error().kind == FsErrorKind::Binary) {
      if (auto out = tool_read(ctx, joined, *path, normalized)) return std::move(*out);
    }
    if (r.error().kind == FsErrorKind::NotFound && is_output_file_path(normalized))
      return core::ToolOutput::error(fmt::format(
          "{}: this file is gone: it kept a command's output, and such files are removed when "
          "the session that made them ends (or, for a job's log, when the job is removed); run "
          "the command again to see its output",
          *path));
    return core::ToolOutput::error(fs_error_text(r.error(), *path));
  }
  if (ctx.read_registry) {
    ctx.read_registry->record(normalized, r->fingerprint);
    ctx.read_registry->mark_read(normalized);
  }
  core::ToolOutput out;
  if (r->clipped) {
    out.text = fmt::format("{}… the file is clipped, lines in all: {}{}", r->text, r->total_lines,
                           cut_line_note(r->text, offset, ctx.tool_output_bytes, *path));
  } else if (r->text.empty() && r->total_lines > 0 && offset >= r->total_lines) {
    // An empty answer would read as an empty line: say where the file ends instead.
    out.text = fmt::format(
        "… offset {} is past the end: the file has {} line{} (offset counts "
        "from 0)",
        offset, r->total_lines, r->total_lines == 1 ? "" : "s");
    // Fewer lines than the file has bytes to show: the rest sits inside a long line, which
    // an offset in lines cannot reach.
    struct stat st;
    if (::stat(joined.c_str(), &st) == 0 &&
        static_cast<uint64_t>(st.st_size) > ctx.tool_output_bytes)
      out.text += fmt::format(
          "; offset counts lines, so the rest of a line longer than {} bytes is read with bash, "
          "e.g. sed -n '{}p' {} | cut -b {}-{}",
          ctx.tool_output_bytes, r->total_lines, *path, ctx.tool_output_bytes + 1,
          2 * ctx.tool_output_bytes);
  } else {
    out.text = std::move(r->text);
  }
  out.path = normalized;
  return out;
}

core::ToolOutput tool_write_file(const ToolContext& ctx, const ToolArgs& args) {
  const std::string* path = arg_string(args, "path");
  const std::string* content = arg_string(args, "content");
  if (!path) return core::ToolOutput::error("a required argument is missing: path");
  if (!content) return core::ToolOutput::error("a required argument is missing: content");
  std::string joined = resolve_path_arg(ctx.root, *path);
  ChangeGuard guard{ctx, normalize_path(joined)};
  auto expected = guard.before();
  auto w = write_file_checked(joined, *content, expected);
  if (!w) return core::ToolOutput::error(fs_error_text(w.error(), *path));
  guard.after(w->fingerprint);
  core::ToolOutput out;
  out.text =
      fmt::format("{} {} ({} bytes)", w->created ? "created" : "overwritten", *path, w->bytes);
  out.path = guard.normalized;
  return out;
}

core::ToolOutput tool_edit_file(const ToolContext& ctx, const ToolArgs& args) {
  const std::string* path = arg_string(args, "path");
  const std::string* old_text = arg_string(args, "old");
  const std::string* new_text = arg_string(args, "new");
  if (!path || !old_text || !new_text)
    return core::ToolOutput::error("a required argument is missing: path, old and new");
  bool replace_all = arg_bool(args, "replace_all").value_or(false);
  std::string joined = resolve_path_arg(ctx.root, *path);
  ChangeGuard guard{ctx, normalize_path(joined)};
  auto expected = guard.before();
  auto e = edit_file(joined, *old_text, *new_text, replace_all, expected,
                     ctx.cancel ? ctx.cancel->raw() : nullptr);
  if (!e) return core::ToolOutput::error(fs_error_text(e.error(), *path));
  guard.after(e->fingerprint);
  core::ToolOutput out;
  out.text =
      fmt::format("{}: replacements: {}, from line {}", *path, e->replacements, e->first_line);
  if (e->strategy) {
    out.text += fmt::format(
        " — `old` was not in the file as it is and was matched {}; `new` took the file's "
        "indentation and line ends: "
        "read the lines back if it matters",
        *e->strategy);
  }
  out.path = guard.normalized;
  return out;
}

}  // namespace vx::tools
