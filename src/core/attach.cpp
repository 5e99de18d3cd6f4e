// Attachments: sniffing, classifying and loading.
#include "core/attach.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/files.h"
#include "platform/path_parts.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"

namespace vx::core {
namespace {

uint32_t be32(std::string_view b, size_t at) {
  return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) |
         (uint32_t(uint8_t(b[at + 2])) << 8) | uint8_t(b[at + 3]);
}
uint32_t be16(std::string_view b, size_t at) {
  return (uint32_t(uint8_t(b[at])) << 8) | uint8_t(b[at + 1]);
}
uint32_t le16(std::string_view b, size_t at) {
  return uint8_t(b[at]) | (uint32_t(uint8_t(b[at + 1])) << 8);
}
uint32_t le24(std::string_view b, size_t at) {
  return le16(b, at) | (uint32_t(uint8_t(b[at + 2])) << 16);
}
uint32_t le32(std::string_view b, size_t at) {
  return le24(b, at) | (uint32_t(uint8_t(b[at + 3])) << 24);
}

const char* kWhatCanBeAttached = "what can be attached is a PNG, JPEG, GIF or WebP image, or a PDF";

std::string size_against_limit_text(uint64_t size, uint64_t limit) {
  std::string s = format_byte_size(size);
  if (s == format_byte_size(limit)) return fmt::format("{} B", size);
  return s;
}

std::string shown_name(const Attachment& a) {
  return a.name.starts_with('@') ? a.name.substr(1) : a.name;
}

}  // namespace

SniffResult sniff_attachment(std::string_view b) {
  SniffResult r;
  size_t n = b.size();
  using ai::MediaKind;
  if (n >= 8 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) {
    r.kind = MediaKind::Png;
    if (n >= 24 && b.substr(12, 4) == "IHDR") {
      r.width = be32(b, 16);
      r.height = be32(b, 20);
    }
    return r;
  }
  if (n < 3) return r;
  if (uint8_t(b[0]) == 0xFF && uint8_t(b[1]) == 0xD8 && uint8_t(b[2]) == 0xFF) {
    r.kind = MediaKind::Jpeg;
    size_t pos = 2;
    while (pos < n) {
      if (uint8_t(b[pos]) != 0xFF || pos + 1 >= n) break;
      uint8_t m = uint8_t(b[pos + 1]);
      if (m == 0xFF) {
        pos += 1;
      } else if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
        pos += 2;
      } else if (m == 0xD8 || m == 0xD9 || m == 0xDA) {
        break;
      } else if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
        if (n >= pos + 9) {
          r.height = be16(b, pos + 5);
          r.width = be16(b, pos + 7);
        }
        break;
      } else {
        if (n < pos + 4) break;
        pos += 2 + be16(b, pos + 2);
      }
    }
    return r;
  }
  if (n >= 6 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a")) {
    r.kind = MediaKind::Gif;
    if (n >= 10) {
      r.width = le16(b, 6);
      r.height = le16(b, 8);
    }
    return r;
  }
  if (n < 4) return r;
  if (n >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") {
    r.kind = MediaKind::Webp;
    if (n >= 16 && b.substr(12, 3) == "VP8") {
      char k = b[15];
      if (k == 'X' && n >= 30) {
        r.width = 1 + le24(b, 24);
        r.height = 1 + le24(b, 27);
      } else if (k == 'L' && n >= 25 && uint8_t(b[20]) == 0x2F) {
        uint32_t v = le32(b, 21);
        r.width = 1 + (v & 0x3FFF);
        r.height = 1 + ((v >> 14) & 0x3FFF);
      } else if (k == ' ' && n >= 30 && b.substr(23, 3) == "\x9d\x01\x2a") {
        r.width = le16(b, 26) & 0x3FFF;
        r.height = le16(b, 28) & 0x3FFF;
      }
    }
    return r;
  }
  if (n >= 5 && b.substr(0, 5) == "%PDF-") {
    r.kind = MediaKind::Pdf;
    size_t at = 0;
    while ((at = b.find("/Type", at)) != std::string_view::npos) {
      at += 5;
      size_t p = at;
      while (p < n && (b[p] == '\t' || b[p] == '\n' || b[p] == '\f' || b[p] == '\r' || b[p] == ' '))
        ++p;
      if (n - p >= 5 && b.substr(p, 5) == "/Page") {
        char after = p + 5 < n ? b[p + 5] : ' ';
        bool alnum = (after >= '0' && after <= '9') || (after >= 'a' && after <= 'z') ||
                     (after >= 'A' && after <= 'Z');
        if (!alnum && r.pages != UINT32_MAX) ++r.pages;
      }
    }
    return r;
  }
  if (n >= 12 && b.substr(4, 4) == "ftyp") {
    auto brand = b.substr(8, 4);
    if (brand == "mif1") r.kind = MediaKind::Heif;
    if (brand == "heic" || brand == "heix") r.kind = MediaKind::Heic;
  }
  return r;
}

std::expected<std::string, int> read_file_head(const std::string& path, size_t size_hint) {
  auto opened = platform::open_regular_file(path);
  if (!opened) return std::unexpected(opened.error());
  const int fd = opened->get();
  std::string out;
  out.reserve(std::min<size_t>(size_hint, 65536));
  char buf[8192];
  while (out.size() < 65536) {
    ssize_t r = ::read(fd, buf, std::min(sizeof buf, 65536 - out.size()));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return std::unexpected(errno);
    if (r == 0) break;
    out.append(buf, static_cast<size_t>(r));
  }
  return out;
}

std::string resolve_attach_path(std::string_view written, std::string_view cwd,
                                std::optional<std::string_view> home) {
  std::string p(written);
  if (platform::utf8_is_valid(written) && !written.empty() && written[0] == '~' && home) {
    if (written.size() == 1) {
      p = std::string(*home);
    } else if (written[1] == '/') {
      std::string_view rest = written.substr(1);
      while (!rest.empty() && rest[0] == '/') rest.remove_prefix(1);
      p = std::string(*home) + "/" + std::string(rest);
    }
  }
  if (p.empty() || p[0] != '/') p = std::string(cwd) + "/" + p;
  std::string out;
  size_t i = 0;
  bool first = true;
  if (p[0] == '/') out = "/";
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    std::string_view c(p.data() + i, j - i);
    i = j + 1;
    if (c.empty() || (c == "." && !first)) continue;
    if (!out.empty() && out.back() != '/') out += '/';
    out.append(c);
    first = false;
  }
  return out;
}

std::expected<std::variant<Attachable, TextFile, Refusal>, int> classify_attach_path(
    const std::string& path, std::string_view name) {
  struct stat st;
  if (::stat(path.c_str(), &st) < 0) return std::unexpected(errno);
  if (S_ISDIR(st.st_mode)) return Refusal{fmt::format("{}: this is a directory", name)};
  if (!S_ISREG(st.st_mode)) return Refusal{fmt::format("{}: not an ordinary file", name)};
  auto head = read_file_head(path, static_cast<size_t>(st.st_size));
  if (!head)
    return Refusal{fmt::format("{}: cannot be read: {}", name, std::strerror(head.error()))};
  uint64_t size = static_cast<uint64_t>(st.st_size);
  if (sniff_attachment(*head).kind != ai::MediaKind::Unknown) return Attachable{size};
  std::string_view look = std::string_view(*head).substr(0, 8192);
  size_t valid = platform::utf8_valid_prefix(look);
  bool incomplete_end = valid < look.size() && look.size() - valid < 4 &&
                        platform::utf8_invalid_run(look.substr(valid)) == look.size() - valid;
  if (look.find('\0') != std::string_view::npos || (valid < look.size() && !incomplete_end))
    return Refusal{fmt::format("{}: not an image and not a PDF — {}", name, kWhatCanBeAttached)};
  return TextFile{size};
}

std::expected<Attachment, std::string> attach_file_argument(std::string_view written,
                                                            std::string_view cwd) {
  const char* h = std::getenv("HOME");
  std::optional<std::string_view> home;
  if (h && *h) home = h;
  std::string name = platform::utf8_lossy(written);
  std::string path = resolve_attach_path(name, cwd, home);
  auto c = classify_attach_path(path, name);
  if (!c) {
    if (c.error() == ENOENT) return std::unexpected(fmt::format("{}: no such file", name));
    return std::unexpected(fmt::format("{}: {}", name, std::strerror(c.error())));
  }
  if (auto* a = std::get_if<Attachable>(&*c)) return Attachment{name, path, a->size};
  if (auto* t = std::get_if<TextFile>(&*c)) {
    if (t->size == 0)
      return std::unexpected(fmt::format("{}: the file is empty — nothing to attach", name));
    return std::unexpected(
        fmt::format("{}: this is text — no need to attach it, the model will read the file itself, "
                    "mentioning the path is enough",
                    name));
  }
  return std::unexpected(std::get<Refusal>(*c).text);
}

std::expected<ai::ContentItem, std::string> load_attachment(const Attachment& a,
                                                            const AttachmentLimits& limits) {
  std::string name = shown_name(a);
  uint64_t biggest = std::max(limits.image_bytes, limits.document_bytes);
  if (a.size > biggest) {
    return std::unexpected(fmt::format("{}: {} — over the limit of {}", name,
                                       size_against_limit_text(a.size, biggest),
                                       format_byte_size(biggest)));
  }
  // Read exactly the recorded size; a file that changed since is refused.
  struct stat st;
  if (::stat(a.path.c_str(), &st) < 0) {
    if (errno == ENOENT) return std::unexpected(fmt::format("{}: the file is gone", name));
    return std::unexpected(fmt::format("{}: cannot be read: {}", name, std::strerror(errno)));
  }
  std::string changed = fmt::format("{}: the file changed after it was attached", name);
  if (!S_ISREG(st.st_mode)) return std::unexpected(changed);
  auto opened = platform::open_regular_file(a.path);
  if (!opened) {
    if (opened.error() == ENOENT) return std::unexpected(fmt::format("{}: the file is gone", name));
    if (opened.error() == EISDIR || opened.error() == ENODEV) return std::unexpected(changed);
    return std::unexpected(
        fmt::format("{}: cannot be read: {}", name, std::strerror(opened.error())));
  }
  const int fd = opened->release();
  struct stat ost;
  if (::fstat(fd, &ost) < 0 || !S_ISREG(ost.st_mode) ||
      static_cast<uint64_t>(ost.st_size) != a.size) {
    ::close(fd);
    return std::unexpected(changed);
  }
  auto data = std::make_shared<std::string>(a.size, '\0');
  size_t got = 0;
  while (got < a.size) {
    ssize_t r = ::read(fd, data->data() + got, a.size - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      int e = errno;
      ::close(fd);
      return std::unexpected(fmt::format("{}: cannot be read: {}", name, std::strerror(e)));
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  char extra;
  ssize_t more = got == a.size ? ::read(fd, &extra, 1) : 0;
  ::close(fd);
  if (got != a.size || more != 0) return std::unexpected(changed);

  SniffResult s = sniff_attachment(*data);
  if (s.kind == ai::MediaKind::Unknown)
    return std::unexpected(
        fmt::format("{}: not an image and not a PDF — {}", name, kWhatCanBeAttached));
  bool pdf = s.kind == ai::MediaKind::Pdf;
  uint64_t limit = pdf ? limits.document_bytes : limits.image_bytes;
  if (a.size > limit) {
    return std::unexpected(
        fmt::format("{}: {} {} — over the limit of {}", name, pdf ? "PDF document" : "image",
                    size_against_limit_text(a.size, limit), format_byte_size(limit)));
  }
  if (auto refused = image_side_refusal(name, s, limits)) return std::unexpected(*refused);
  size_t slash = a.path.find_last_of('/');
  std::string base = slash == std::string::npos ? a.path : a.path.substr(slash + 1);
  ai::ContentItem item = media_item(s, std::move(data), base.empty() ? name : std::move(base));
  item.path = a.path;
  return item;
}

std::optional<std::string> image_side_refusal(std::string_view name, const SniffResult& s,
                                              const AttachmentLimits& limits) {
  if (s.kind == ai::MediaKind::Pdf || std::max(s.width, s.height) <= limits.image_side)
    return std::nullopt;
  return fmt::format("{}: image {}×{} — a side over {} px", name, s.width, s.height,
                     limits.image_side);
}

ai::ContentItem media_item(const SniffResult& s, std::shared_ptr<const std::string> data,
                           std::string name) {
  ai::ContentItem item;
  item.kind = s.kind == ai::MediaKind::Pdf ? ai::ItemKind::Document : ai::ItemKind::Image;
  item.flag = static_cast<uint8_t>(s.kind);
  item.width = s.width;
  item.height = s.height;
  item.pages = s.pages;
  item.size = data->size();
  item.hash = fnv1a(*data);
  item.name = std::move(name);
  item.data = std::move(data);
  return item;
}

std::string format_byte_size(uint64_t n) {
  if (n < 1024) return fmt::format("{} B", n);
  const char* unit = n < 1048064ull ? "KB" : n < 1073217536ull ? "MB" : "GB";
  double div = n < 1048064ull ? 1024.0 : n < 1073217536ull ? 1048576.0 : 1073741824.0;
  double v = static_cast<double>(n) / div;
  double tenths = std::floor(v * 10 + 0.5) / 10;
  if (tenths < 10 && std::fmod(tenths * 10, 10) != 0) return fmt::format("{:.1f} {}", tenths, unit);
  return fmt::format("{:.0f} {}", std::floor(v + 0.5), unit);
}

std::optional<std::string> describe_attachment_block(const ai::ContentItem& item) {
  if (item.kind == ai::ItemKind::Image) {
    return fmt::format("[image {} {}×{}, {}]", ai::media_type_text(item.media()), item.width,
                       item.height, format_byte_size(item.size));
  }
  if (item.kind == ai::ItemKind::Document) {
    return fmt::format("[PDF document, {} pages, {}]", item.pages, format_byte_size(item.size));
  }
  return std::nullopt;
}

}  // namespace vx::core

namespace vx::core {
namespace {

// The white-space rule of a replacement: as it is, in single quotes, or in
// double quotes with backslashes and double quotes escaped.
std::string quote_if_spaced(const std::string& s) {
  if (!platform::contains_unicode_space(s)) return s;
  if (s.find('\'') == std::string::npos) return "'" + s + "'";
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

MentionedPrompt resolve_prompt_mentions(std::string_view prompt, std::string_view cwd) {
  const char* h = std::getenv("HOME");
  std::optional<std::string_view> home;
  if (h && *h) home = h;
  MentionedPrompt out;
  size_t i = 0;
  while (i < prompt.size()) {
    size_t at = prompt.find('@', i);
    if (at == std::string_view::npos) break;
    out.text.append(prompt.substr(i, at - i));
    i = at;
    // A mention starts at the start or after white space, '(', '[' or '«'.
    bool starts = at == 0;
    if (!starts) {
      char prev = prompt[at - 1];
      starts = prev == '(' || prev == '[' || (at >= 2 && prompt.substr(at - 2, 2) == "\xC2\xAB");
      for (size_t back = 1; !starts && back <= 3 && back <= at; ++back)
        if (platform::unicode_space_at(prompt.substr(at - back)) == back) starts = true;
    }
    if (!starts) {
      out.text += '@';
      ++i;
      continue;
    }
    size_t p = at + 1;
    std::string path;
    char quote = 0;
    bool escaped = false;
    bool closed = true;
    if (p < prompt.size() && (prompt[p] == '"' || prompt[p] == '\'')) {
      quote = prompt[p++];
      closed = false;
      while (p < prompt.size()) {
        char c = prompt[p];
        if (c == quote) {
          closed = true;
          ++p;
          break;
        }
        if (quote == '"' && c == '\\' && p + 1 < prompt.size()) {
          path += prompt[p + 1];
          p += 2;
          continue;
        }
        path += c;
        ++p;
      }
    } else {
      while (p < prompt.size()) {
        if (platform::unicode_space_at(prompt.substr(p))) break;
        if (prompt[p] == '\\' && p + 1 < prompt.size()) {
          escaped = true;
          path += prompt[p + 1];
          p += 2;
          continue;
        }
        path += prompt[p++];
      }
    }
    if (!closed || path.empty()) {
      out.text += '@';
      ++i;
      continue;
    }
    size_t end = p;
    auto try_path = [&](const std::string& written) {
      std::string resolved = resolve_attach_path(written, cwd, home);
      return std::pair{resolved, classify_attach_path(resolved, written)};
    };
    auto [resolved, cls] = try_path(path);
    // Trailing punctuation of the sentence is not part of an unquoted path.
    if (!cls && !quote && !escaped) {
      static constexpr std::string_view kTrail[] = {"!", "\"", "'", ")", ",", ".",
                                                    ":", ";",  "?", "]", "…", "»"};
      std::string shorter = path;
      size_t cut_end = end;
      for (;;) {
        bool cut = false;
        for (auto t : kTrail) {
          if (shorter.size() > t.size() && shorter.ends_with(t)) {
            shorter.resize(shorter.size() - t.size());
            cut_end -= t.size();
            cut = true;
            break;
          }
        }
        if (!cut) break;
        auto [r2, c2] = try_path(shorter);
        if (c2) {
          resolved = r2;
          cls = std::move(c2);
          path = shorter;
          end = cut_end;
          break;
        }
      }
    }
    std::string_view written = prompt.substr(at, end - at);
    auto replacement = [&]() -> std::string {
      if (path.starts_with('~')) {
        if (quote) return std::string(1, quote) + resolved + std::string(1, quote);
        return quote_if_spaced(resolved);
      }
      if (!escaped) return std::string(written.substr(1));
      return quote_if_spaced(resolved);
    };
    if (!cls) {
      out.text.append(written);
    } else if (auto* a = std::get_if<Attachable>(&*cls)) {
      out.text += replacement();
      bool seen = false;
      for (const auto& e : out.attachments) seen = seen || platform::paths_equal(e.path, resolved);
      if (!seen) out.attachments.push_back({std::string(written), resolved, a->size});
    } else if (std::holds_alternative<TextFile>(*cls)) {
      out.text += replacement();
    } else {
      out.text.append(written);
      out.warnings.push_back(std::get<Refusal>(*cls).text);
    }
    i = end;
  }
  out.text.append(prompt.substr(std::min(i, prompt.size())));
  return out;
}

uint64_t fnv1a(std::string_view bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

GatheredMentions gather_prompt_mentions(std::string_view text, std::string_view cwd,
                                        std::vector<Attachment>& attachments) {
  MentionedPrompt mentioned = resolve_prompt_mentions(text, cwd);
  GatheredMentions out{std::move(mentioned.text), {}, std::move(mentioned.warnings)};
  for (Attachment& a : mentioned.attachments) {
    if (std::any_of(attachments.begin(), attachments.end(),
                    [&](const Attachment& held) { return held.path == a.path; }))
      continue;
    attachments.push_back(std::move(a));
    out.added.push_back(attachments.size() - 1);
  }
  return out;
}

}  // namespace vx::core
