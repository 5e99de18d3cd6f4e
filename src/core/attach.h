// Attachments: images and PDF documents given to the model. Telling the kind
// from the first bytes, the record of a file to be sent, and loading it at
// sending time into an image or document item within the limits.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ai/message.h"

namespace vx::core {

struct SniffResult {
  ai::MediaKind kind = ai::MediaKind::Unknown;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t pages = 0;
};

// A file to be sent: the name as written, the resolved path, the size when attached.
struct Attachment {
  std::string name;
  std::string path;
  uint64_t size = 0;
};

// What one message may carry: the same limits bind the attachments the person
// sends, those a tool adds to a step and those the conversation keeps. The
// byte limit is fixed; the loaders' limits below hold the rest.
inline constexpr uint32_t kAttachmentsPerMessage = 20;
inline constexpr uint64_t kAttachmentBytesPerMessage = 12582912;  // 12 MiB

struct AttachmentLimits {
  uint64_t image_bytes = 5242880;
  uint64_t document_bytes = 10485760;
  uint32_t per_message = kAttachmentsPerMessage;
  uint32_t image_side = 8000;
};

SniffResult sniff_attachment(std::string_view head);
// "{name}: image W×H — a side over N px" for an image whose width or height
// passes the limit; none for a PDF or an image within it.
std::optional<std::string> image_side_refusal(std::string_view name, const SniffResult& s,
                                              const AttachmentLimits& limits);
// At most the first 65,536 bytes of the file, or the system error number.
[[nodiscard]] std::expected<std::string, int> read_file_head(const std::string& path,
                                                             size_t size_hint);
// "~" expanded with HOME, joined to the working directory, rebuilt from its components.
std::string resolve_attach_path(std::string_view written, std::string_view cwd,
                                std::optional<std::string_view> home);

struct Attachable {
  uint64_t size;
};
struct TextFile {
  uint64_t size;
};
struct Refusal {
  std::string text;
};
// Attachable, text, or a refusal; the system error number of the status call.
[[nodiscard]] std::expected<std::variant<Attachable, TextFile, Refusal>, int> classify_attach_path(
    const std::string& path, std::string_view name);
// An Attachment or a refusal text for a file given with -a, over JSON-RPC or in the interface.
[[nodiscard]] std::expected<Attachment, std::string> attach_file_argument(std::string_view written,
                                                                          std::string_view cwd);
// The image or document item, or a refusal text.
[[nodiscard]] std::expected<ai::ContentItem, std::string> load_attachment(
    const Attachment& a, const AttachmentLimits& limits);

// A prompt with its `@path` mentions of images and PDFs turned into
// attachments (no path twice) and the warnings of mentions refused.
struct MentionedPrompt {
  std::string text;
  std::vector<Attachment> attachments;
  std::vector<std::string> warnings;
};
MentionedPrompt resolve_prompt_mentions(std::string_view prompt, std::string_view cwd);

// A message's `@path` mentions gathered into the attachments it has already, after them; a
// file among them already (the same path) is not added twice. Every front end sends a message
// through this: the interface, `-p` and the rest.
struct GatheredMentions {
  std::string text;                // the text as the resolver leaves it
  std::vector<size_t> added;       // the places of the attachments added, in order
  std::vector<std::string> notes;  // the mentions refused, left as text
};
GatheredMentions gather_prompt_mentions(std::string_view text, std::string_view cwd,
                                        std::vector<Attachment>& attachments);

// The FNV-1a 64-bit hash an attachment's bytes are recorded with.
uint64_t fnv1a(std::string_view bytes);

// The conversation item of an attachment's sniffed bytes: an image, or a
// document for a PDF.
ai::ContentItem media_item(const SniffResult& s, std::shared_ptr<const std::string> data,
                           std::string name);

// Stand-ins for the model protocol's helpers of the same names.
std::string format_byte_size(uint64_t n);
std::optional<std::string> describe_attachment_block(const ai::ContentItem& item);

}  // namespace vx::core
