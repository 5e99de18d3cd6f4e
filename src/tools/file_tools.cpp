// read, write and edit as the model sees them.
#include "tools/file_tools.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>

#include "core/attach.h"
#include "tools/near.h"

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
    return core::ToolOutput::error(fs_error_text(r.error(), *path));
  }
  if (ctx.read_registry) {
    ctx.read_registry->record(normalized, r->fingerprint);
    ctx.read_registry->mark_read(normalized);
  }
  core::ToolOutput out;
  out.text = r->clipped
                 ? fmt::format("{}… the file is clipped, lines in all: {}", r->text, r->total_lines)
                 : std::move(r->text);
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
  auto e = edit_file(joined, *old_text, *new_text, replace_all, expected);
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
