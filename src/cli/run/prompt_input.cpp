// Prompt attachments of a one-shot run, in command-line order, each file once.
#include "cli/run/prompt_input.h"

#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/lang/lang.h"
#include "core/turn/attach_turns.h"
#include "platform/text/strings.h"

namespace vx::cli {

namespace {

// How an image is piped in, around the question asked of it.
std::string pipe_example(std::string_view question) {
  return fmt::format("`wl-paste -t image/png | vexmoor -p -a - \"{}\"`", question);
}

// Holds an exclusive lock on standard input for the collection; released on every path.
struct StdinLock {
  explicit StdinLock(int fd) : fd_(fd) { locked_ = ::flock(fd_, LOCK_EX) == 0; }
  ~StdinLock() {
    if (locked_) ::flock(fd_, LOCK_UN);
  }
  int fd_;
  bool locked_ = false;
};

// The file-name extension of a piped attachment: its media type's subtype.
std::string_view media_subtype(ai::MediaKind kind) {
  const std::string_view type = ai::media_type_text(kind);
  const size_t slash = type.find('/');
  return slash == std::string_view::npos ? "bin" : type.substr(slash + 1);
}

std::expected<ai::ContentItem, std::string> stdin_attachment(int fd,
                                                             const core::AttachmentLimits& limits) {
  auto bytes = read_at_most(fd, limits.document_bytes + 1);
  if (!bytes)
    return std::unexpected(
        fmt::format(fmt::runtime(core::translate("stdin: cannot be read: {}")), bytes.error()));
  if (bytes->empty())
    return std::unexpected(fmt::format(
        fmt::runtime(core::translate("stdin: empty — an image is fed in through a pipe: {}")),
        pipe_example(core::translate("what is on it?"))));
  if (bytes->size() > limits.document_bytes)
    return std::unexpected(
        fmt::format(fmt::runtime(core::translate("stdin: the attachment is over the {} limit")),
                    core::format_byte_size(limits.document_bytes)));
  core::SniffResult s = core::sniff_attachment(*bytes);
  if (s.kind == ai::MediaKind::Unknown)
    return std::unexpected(std::string(
        "stdin: not an image and not a PDF — what can be attached is a PNG, JPEG, GIF or WebP "
        "image, or a PDF"));
  const bool pdf = s.kind == ai::MediaKind::Pdf;
  if (!pdf && bytes->size() > limits.image_bytes)
    return std::unexpected(fmt::format("stdin: image {} — over the limit of {}",
                                       core::format_byte_size(bytes->size()),
                                       core::format_byte_size(limits.image_bytes)));
  if (auto refused = core::image_side_refusal("stdin", s, limits))
    return std::unexpected(std::move(*refused));
  return core::media_item(s, std::make_shared<const std::string>(std::move(*bytes)),
                          fmt::format("stdin.{}", media_subtype(s.kind)));
}

}  // namespace

std::expected<std::string, std::string> read_at_most(int fd, size_t limit) {
  std::string out;
  char buf[65536];
  while (out.size() < limit) {
    size_t want = std::min(sizeof buf, limit - out.size());
    ssize_t n = ::read(fd, buf, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(std::string(std::strerror(errno)));
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

std::expected<PromptInput, std::string> collect_prompt_input(const CliOptions& options,
                                                             const platform::EnvLookup& env,
                                                             const std::string& cwd, int stdin_fd,
                                                             const core::AttachmentLimits& limits) {
  bool wants_stdin = false;
  for (const auto& a : options.attachments) wants_stdin |= a == "-";
  if (wants_stdin && env.stdin_is_terminal())
    return std::unexpected(
        fmt::format("`-a -` reads an image from a pipe, and stdin is a terminal: {}",
                    pipe_example("what is on it?")));
  StdinLock lock(stdin_fd);
  if (platform::is_blank(options.prompt) && options.attachments.empty() && !options.goal)
    return std::unexpected(
        std::string(core::translate("empty prompt: pass the text as an argument or on stdin")));

  PromptInput out;
  out.prompt = options.prompt;
  std::vector<core::Attachment> files;
  auto push = [&](core::Attachment a) {
    for (const auto& f : files)
      if (f.path == a.path) return;
    files.push_back(std::move(a));
  };
  // Requests in command-line order; the stdin marker keeps its place.
  std::vector<std::optional<size_t>> order;
  for (const auto& a : options.attachments) {
    if (a == "-") {
      order.push_back(std::nullopt);
      continue;
    }
    auto file = core::attach_file_argument(a, cwd);
    if (!file) return std::unexpected(std::move(file.error()));
    size_t before = files.size();
    push(std::move(*file));
    if (files.size() > before) order.push_back(files.size() - 1);
  }
  if (!options.agent && !options.prompt_from_stdin) {
    core::GatheredMentions mentioned = core::gather_prompt_mentions(options.prompt, cwd, files);
    out.prompt = std::move(mentioned.text);
    out.paths_left_as_text = std::move(mentioned.notes);
    order.insert(order.end(), mentioned.added.begin(), mentioned.added.end());
  }
  for (const auto& o : order) {
    auto item = o ? core::load_attachment(files[*o], limits) : stdin_attachment(stdin_fd, limits);
    if (!item) return std::unexpected(std::move(item.error()));
    out.attachments.push_back(std::move(*item));
    if (auto ok = core::check_attachment_budget(out.attachments, limits); !ok)
      return std::unexpected(ok.error());
  }
  return out;
}

}  // namespace vx::cli
