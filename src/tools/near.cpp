// Near matching runs only when the exact search found nothing, and the
// nearest-lines search only when every near attempt failed.
#include "tools/near.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "ai/reply/reply_items.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"
#include "tools/args.h"

namespace vx::tools {
namespace {

struct FileLine {
  size_t start;  // offset of its text
  size_t len;    // without the line end
  bool crlf;
};

std::vector<FileLine> cut_lines(std::string_view content) {
  std::vector<FileLine> lines;
  size_t at = 0;
  while (at < content.size()) {
    size_t lf = content.find('\n', at);
    size_t end = lf == std::string_view::npos ? content.size() : lf;
    bool crlf = end > at && content[end - 1] == '\r';
    lines.push_back({at, end - at - (crlf ? 1 : 0), crlf});
    if (lf == std::string_view::npos) break;
    at = lf + 1;
  }
  return lines;
}

enum class NearMode { TrailingSpace, Indentation, QuotesAndDashes };

std::string_view trim_end(std::string_view s) {
  std::string_view t = platform::trim_unicode_space_unchecked(s);
  if (t.empty()) return t;
  return s.substr(0, static_cast<size_t>(t.data() - s.data()) + t.size());
}

bool is_blank(std::string_view s) {
  return platform::trim_unicode_space_unchecked(s).empty();
}

// Decodes one character; invalid bytes come out as themselves (above 0x10FFFF).
char32_t next_char(std::string_view s, size_t& i) {
  size_t valid = platform::utf8_valid_prefix(s.substr(i, std::min<size_t>(4, s.size() - i)));
  unsigned char b = static_cast<unsigned char>(s[i]);
  size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  if (valid < len) {
    ++i;
    return 0x110000 + b;
  }
  char32_t cp = len == 1 ? b : b & (0xFF >> (len + 1));
  for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

char32_t fold(char32_t c) {
  switch (c) {
    case 0x2018:
    case 0x2019:
    case 0x201A:
    case 0x201B:
    case 0x2032:
      return 0x27;
    case 0x201C:
    case 0x201D:
    case 0x201E:
    case 0x201F:
    case 0x2033:
      return 0x22;
    case 0xA0:
    case 0x2007:
    case 0x202F:
      return 0x20;
    case 0x2212:
      return 0x2D;
    default:
      return c >= 0x2010 && c <= 0x2015 ? 0x2D : c;
  }
}

std::string_view leading_whitespace(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t at = i;
    if (!platform::is_unicode_space(next_char(s, at))) break;
    i = at;
  }
  return s.substr(0, i);
}

std::vector<std::string> split_lf(std::string_view s) {
  std::vector<std::string> out;
  size_t at = 0;
  for (;;) {
    size_t lf = s.find('\n', at);
    if (lf == std::string_view::npos) {
      out.emplace_back(s.substr(at));
      return out;
    }
    out.emplace_back(s.substr(at, lf - at));
    at = lf + 1;
  }
}

// The C library's search stays linear in the text however much of a long fragment matches
// at each place, where comparing the whole fragment at every place does not.
std::vector<size_t> find_all(std::string_view hay, std::string_view needle) {
  std::vector<size_t> out;
  if (needle.empty()) return out;
  size_t at = 0;
  while (at + needle.size() <= hay.size()) {
    const void* p = ::memmem(hay.data() + at, hay.size() - at, needle.data(), needle.size());
    if (!p) break;
    const size_t found = static_cast<size_t>(static_cast<const char*>(p) - hay.data());
    out.push_back(found);
    at = found + needle.size();
  }
  return out;
}

// Lines between two looks at the turn's cancel flag.
constexpr size_t kCancelStride = 4096;

bool cancel_set(const std::atomic<bool>* cancel) {
  return cancel != nullptr && cancel->load(std::memory_order_acquire);
}

FsError edit_cancelled() {
  return fs_io("the edit was stopped: the turn was cancelled; the file is untouched");
}

// The line as `mode` compares it: two lines match under the mode exactly when their keys
// are equal. `buf` holds the key when it is not a piece of the line itself.
std::string_view line_key(std::string_view line, NearMode mode, std::string& buf) {
  if (mode == NearMode::TrailingSpace) return trim_end(line);
  std::string_view t = platform::trim_unicode_space_unchecked(line);
  if (mode == NearMode::Indentation) return t;
  buf.clear();
  for (size_t i = 0; i < t.size();) {
    const char32_t c = fold(next_char(t, i));
    if (c < 0x80) {
      buf.push_back(static_cast<char>(c));
    } else if (c >= 0x110000) {
      // A byte that is no character: a mark no UTF-8 text holds, then the byte.
      buf.push_back('\xFF');
      buf.push_back(static_cast<char>(c - 0x110000));
    } else {
      char enc[4];
      buf.append(enc, platform::encode_utf8(c, enc));
    }
  }
  return buf;
}

uint64_t line_of(std::string_view content, size_t offset) {
  return 1 + static_cast<uint64_t>(
                 std::count(content.begin(), content.begin() + static_cast<long>(offset), '\n'));
}

}  // namespace

std::optional<std::vector<std::string>> strip_line_numbers(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) {
    std::string_view s(line);
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    size_t digits = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    std::optional<size_t> after;
    if (i > digits) {
      std::string_view rest = s.substr(i);
      size_t left = rest.size();
      if (rest.starts_with(":")) {
        after = i + 1;
      } else if (left >= 3 && rest.starts_with(" | ")) {
        after = i + 3;
      } else if (left >= 2 && rest.starts_with(" |")) {
        after = i + 2;
      } else if (left >= 1 && rest.starts_with("\t")) {
        after = i + 1;
      } else if (left >= 3 && rest.starts_with("\xE2\x86\x92")) {
        after = i + 3;
      } else if (left >= 1 && rest.starts_with("|")) {
        after = i + 1;
      }
      if (after && *after >= s.size()) after.reset();
    }
    if (after) {
      out.emplace_back(s.substr(*after));
    } else if (is_blank(s)) {
      out.emplace_back(s);
    } else {
      return std::nullopt;
    }
  }
  return out;
}

double bigram_similarity(std::string_view a, std::string_view b) {
  a = platform::trim_unicode_space_unchecked(a);
  b = platform::trim_unicode_space_unchecked(b);
  auto pairs = [](std::string_view s) {
    std::vector<uint16_t> p;
    for (size_t i = 0; i + 1 < s.size(); ++i)
      p.push_back(static_cast<uint16_t>((static_cast<unsigned char>(s[i]) << 8) |
                                        static_cast<unsigned char>(s[i + 1])));
    std::sort(p.begin(), p.end());
    return p;
  };
  auto pa = pairs(a), pb = pairs(b);
  if (pa.empty() && pb.empty()) return 1.0;
  if (pa.empty() || pb.empty()) return 0.0;
  size_t i = 0, j = 0, common = 0;
  while (i < pa.size() && j < pb.size()) {
    if (pa[i] == pb[j]) {
      ++common;
      ++i;
      ++j;
    } else if (pa[i] < pb[j]) {
      ++i;
    } else {
      ++j;
    }
  }
  return 2.0 * static_cast<double>(common) / static_cast<double>(pa.size() + pb.size());
}

std::string replace_at_offsets(std::string_view text, const std::vector<size_t>& offsets,
                               size_t len, std::string_view replacement) {
  std::string out;
  out.reserve(text.size() + offsets.size() * replacement.size());
  size_t at = 0;
  for (size_t off : offsets) {
    out.append(text.substr(at, off - at));
    out.append(replacement);
    at = off + len;
  }
  out.append(text.substr(at));
  return out;
}

namespace {

// How a near match was found, in the words the model is told.
std::string near_strategy(NearMode mode, bool stripped) {
  if (stripped) return "after taking the line numbers off `old`";
  if (mode == NearMode::TrailingSpace) return "ignoring trailing spaces and line ends";
  if (mode == NearMode::Indentation) return "ignoring indentation";
  return "ignoring indentation and the kind of quotes and dashes";
}

// The file's text as an edit finds it, and what it becomes.
struct Edited {
  std::string text;
  EditOutcome outcome;
};

// The file's text and its lines.
struct LinedText {
  std::string_view content;
  std::vector<FileLine> lines;

  std::string_view text_of(size_t i) const { return content.substr(lines[i].start, lines[i].len); }
};

// One way of comparing `old`'s lines with the file's: as written or with the line numbers
// taken off, and how loosely.
struct NearAttempt {
  const std::vector<std::string>* lines;
  NearMode mode;
  bool stripped;
};

FsError too_large_to_edit(uint64_t size) {
  std::string shown = ai::format_byte_size(size);
  std::string limit = ai::format_byte_size(kEditFileLimit);
  // Just over the limit both round alike; then the bytes tell them apart.
  if (shown == limit) {
    shown = fmt::format("{} bytes", size);
    limit = fmt::format("{} bytes", kEditFileLimit);
  }
  return fs_io(fmt::format(
      "the file is {}, over the {} that an edit reads whole; it is untouched: change it through "
      "bash (sed, a script) instead",
      shown, limit));
}

// The edit holds the file, its edited copy and its table of lines at once, so
// the size is looked at before a byte is read; a file that grows past the
// limit while it is read is refused all the same.
std::expected<std::string, FsError> read_edited_file(const std::string& path) {
  auto fd = open_checked_file_retry(path);
  if (!fd) return std::unexpected(fd.error());
  struct stat st;
  if (::fstat(fd->get(), &st) < 0) return std::unexpected(fs_error_from_io(errno));
  const auto size = static_cast<uint64_t>(st.st_size);
  if (size > kEditFileLimit) return std::unexpected(too_large_to_edit(size));
  std::string content;
  content.reserve(static_cast<size_t>(size));
  char buf[65536];
  for (;;) {
    ssize_t r = ::read(fd->get(), buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return std::unexpected(fs_error_from_io(errno));
    if (r == 0) break;
    if (content.size() + static_cast<uint64_t>(r) > kEditFileLimit) {
      uint64_t now = content.size() + static_cast<uint64_t>(r);
      if (::fstat(fd->get(), &st) == 0) now = std::max(now, static_cast<uint64_t>(st.st_size));
      return std::unexpected(too_large_to_edit(now));
    }
    content.append(buf, static_cast<size_t>(r));
  }
  return content;
}

std::expected<EditOutcome, FsError> write_edit(const std::string& path, Edited edited) {
  auto w = safe_write_file(path, edited.text);
  if (!w) return std::unexpected(w.error());
  edited.outcome.fingerprint = w->fingerprint;
  return std::move(edited.outcome);
}

// Every place `old` stands as written; more than one needs `replace_all`.
std::expected<Edited, FsError> exact_edit(std::string_view content,
                                          const std::vector<size_t>& exact,
                                          std::string_view old_text, std::string_view new_text,
                                          bool replace_all) {
  if (exact.size() > 1 && !replace_all) {
    FsError e{FsErrorKind::OldAmbiguous};
    e.count = exact.size();
    return std::unexpected(e);
  }
  Edited out;
  out.outcome.replacements = exact.size();
  out.outcome.first_line = line_of(content, exact[0]);
  out.text = replace_at_offsets(content, exact, old_text.size(), new_text);
  return out;
}

// The three looser comparisons of `old` as written, then of `old` without line numbers.
std::vector<NearAttempt> near_attempts(const std::vector<std::string>& cand,
                                       const std::optional<std::vector<std::string>>& stripped) {
  std::vector<NearAttempt> attempts;
  for (NearMode m : {NearMode::TrailingSpace, NearMode::Indentation, NearMode::QuotesAndDashes})
    attempts.push_back({&cand, m, false});
  if (stripped)
    for (NearMode m : {NearMode::TrailingSpace, NearMode::Indentation, NearMode::QuotesAndDashes})
      attempts.push_back({&*stripped, m, true});
  return attempts;
}

// The first lines of every run of the file's lines that matches the attempt's, overlapping
// runs included; none when the turn was cancelled (`cancelled` then set). Each line becomes
// the number of the candidate line it equals under the mode, and the runs are found by a
// linear scan over those numbers (Knuth-Morris-Pratt), so the work stays in proportion to
// the file and `old` even where every place of the file matches all but `old`'s last line.
std::vector<size_t> near_starts(const LinedText& file, const NearAttempt& at,
                                const std::atomic<bool>* cancel, bool& cancelled) {
  const auto& cl = *at.lines;
  const size_t k = cl.size(), n = file.lines.size();
  std::vector<size_t> starts;
  if (k == 0 || k > n) return starts;
  constexpr uint32_t kNoLine = UINT32_MAX;
  std::vector<std::string> keys;
  keys.reserve(k);
  std::unordered_map<std::string_view, uint32_t> ids;
  std::vector<uint32_t> pattern(k);
  std::string buf;
  for (size_t i = 0; i < k; ++i) {
    const std::string_view key = line_key(cl[i], at.mode, buf);
    auto it = ids.find(key);
    if (it == ids.end()) {
      keys.emplace_back(key);  // reserved: the views into `keys` stay valid
      it = ids.emplace(keys.back(), static_cast<uint32_t>(ids.size())).first;
    }
    pattern[i] = it->second;
  }
  std::vector<size_t> fallback(k, 0);
  for (size_t i = 1, q = 0; i < k; ++i) {
    while (q > 0 && pattern[i] != pattern[q]) q = fallback[q - 1];
    if (pattern[i] == pattern[q]) ++q;
    fallback[i] = q;
  }
  for (size_t s = 0, q = 0; s < n; ++s) {
    if (s % kCancelStride == 0 && cancel_set(cancel)) {
      cancelled = true;
      return {};
    }
    const auto it = ids.find(line_key(file.text_of(s), at.mode, buf));
    const uint32_t id = it == ids.end() ? kNoLine : it->second;
    while (q > 0 && pattern[q] != id) q = fallback[q - 1];
    if (pattern[q] == id) ++q;
    if (q == k) {
      starts.push_back(s + 1 - k);
      q = fallback[k - 1];
    }
  }
  return starts;
}

// `new` for a near match at line `s`: without line numbers where `old` had them, in the
// file's line ends, its indentation moved from `old`'s to the file's.
std::string near_replacement(const LinedText& file, const NearAttempt& at, size_t s,
                             const std::string& prepared_new) {
  const auto& cl = *at.lines;
  std::string replacement_src = prepared_new;
  if (at.stripped) {
    auto nl = strip_line_numbers(split_lf(prepared_new));
    if (nl) {
      replacement_src.clear();
      for (size_t i = 0; i < nl->size(); ++i) {
        if (i) replacement_src += '\n';
        replacement_src += (*nl)[i];
      }
    }
  }
  size_t j = 0;
  while (j < cl.size() && is_blank(cl[j])) ++j;
  std::string old_indent(leading_whitespace(cl[j]));
  std::string file_indent(leading_whitespace(file.text_of(s + j)));
  const char* eol = file.lines[s].crlf ? "\r\n" : "\n";
  std::string replacement;
  auto pieces = split_lf(replacement_src);
  for (size_t i = 0; i < pieces.size(); ++i) {
    std::string p = pieces[i];
    if (p.ends_with('\r')) p.pop_back();
    if (i) replacement += eol;
    if (!is_blank(p) && p.starts_with(old_indent)) {
      replacement += file_indent;
      replacement.append(p, old_indent.size());
    } else {
      replacement += p;
    }
  }
  return replacement;
}

// No match at all: the file's lines most like `old`, found around its longest line, for
// the model to copy from; none when nothing is even half alike.
FsError nearest_lines(const LinedText& file, const std::vector<std::string>& cand,
                      const std::atomic<bool>* cancel) {
  const size_t k = cand.size();
  size_t anchor = 0;
  for (size_t i = 0; i < k; ++i)
    if (platform::trim_unicode_space_unchecked(cand[i]).size() >=
        platform::trim_unicode_space_unchecked(cand[anchor]).size())
      anchor = i;
  // The anchor's byte pairs counted once; each file line is then scored in one pass over
  // its own pairs, with no sorting and no allocation per line.
  const std::string_view anchor_text = platform::trim_unicode_space_unchecked(cand[anchor]);
  std::vector<uint32_t> anchor_pairs(65536, 0), taken(65536, 0);
  std::vector<uint16_t> touched;
  const auto pair_at = [](std::string_view s, size_t i) {
    return static_cast<uint16_t>((static_cast<unsigned char>(s[i]) << 8) |
                                 static_cast<unsigned char>(s[i + 1]));
  };
  for (size_t i = 0; i + 1 < anchor_text.size(); ++i) ++anchor_pairs[pair_at(anchor_text, i)];
  const size_t anchor_count = anchor_text.size() > 1 ? anchor_text.size() - 1 : 0;
  const auto score_line = [&](std::string_view line) {
    line = platform::trim_unicode_space_unchecked(line);
    const size_t count = line.size() > 1 ? line.size() - 1 : 0;
    if (count == 0 && anchor_count == 0) return 1.0;
    if (count == 0 || anchor_count == 0) return 0.0;
    size_t common = 0;
    for (size_t i = 0; i + 1 < line.size(); ++i) {
      const uint16_t p = pair_at(line, i);
      if (taken[p] < anchor_pairs[p]) {
        if (taken[p] == 0) touched.push_back(p);
        ++taken[p];
        ++common;
      }
    }
    for (uint16_t p : touched) taken[p] = 0;
    touched.clear();
    return 2.0 * static_cast<double>(common) / static_cast<double>(count + anchor_count);
  };
  std::vector<std::pair<double, size_t>> best;  // score, line
  for (size_t i = 0; i < file.lines.size(); ++i) {
    if (i % kCancelStride == 0 && cancel_set(cancel)) return edit_cancelled();
    double sc = score_line(file.text_of(i));
    if (best.size() < 3) {
      best.emplace_back(sc, i);
    } else if (sc > best[2].first) {
      best[2] = {sc, i};
    } else {
      continue;
    }
    std::stable_sort(best.begin(), best.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
  }
  double top = -1;
  size_t top_start = 0;
  for (const auto& [score, c] : best) {
    size_t start = c >= anchor ? c - anchor : 0;
    double sum = 0;
    for (size_t i = 0; i < k && start + i < file.lines.size(); ++i)
      sum += bigram_similarity(cand[i], file.text_of(start + i));
    double sim = sum / static_cast<double>(k);
    if (sim >= top) {
      top = sim;
      top_start = start;
    }
  }
  FsError e{FsErrorKind::OldNotFound};
  if (best.empty() || top < 0.5) return e;
  size_t last = std::min(top_start + std::min<size_t>(k, 12), file.lines.size());
  size_t width = fmt::format("{}", last).size();
  for (size_t n = top_start + 1; n <= last; ++n)
    e.nearest += fmt::format("{:>{}} | {}\n", n, width, file.text_of(n - 1));
  e.nearest_line = top_start + 1;
  return e;
}

// `old` matched line by line, each attempt looser than the last; the first attempt that
// finds one place wins.
std::expected<Edited, FsError> near_edit(std::string_view content, std::string_view old_text,
                                         std::string_view new_text,
                                         const std::atomic<bool>* cancel) {
  const LinedText file{content, cut_lines(content)};
  std::string_view old_body = old_text;
  bool old_ended_with_newline = false;
  if (old_body.ends_with('\n')) {
    old_body.remove_suffix(1);
    if (old_body.ends_with('\r')) old_body.remove_suffix(1);
    old_ended_with_newline = true;
  }
  std::vector<std::string> cand = split_lf(old_body);
  if (std::all_of(cand.begin(), cand.end(), [](const std::string& l) { return is_blank(l); }))
    return std::unexpected(FsError{FsErrorKind::OldNotFound});

  std::string prepared_new(new_text);
  bool keep_line_end = true;
  if (old_ended_with_newline) {
    if (prepared_new.ends_with('\n')) {
      prepared_new.pop_back();
      if (prepared_new.ends_with('\r')) prepared_new.pop_back();
    } else {
      keep_line_end = false;  // the region swallows its last line's end
    }
  }

  const auto stripped = strip_line_numbers(cand);
  for (const NearAttempt& at : near_attempts(cand, stripped)) {
    bool cancelled = false;
    const std::vector<size_t> starts = near_starts(file, at, cancel, cancelled);
    if (cancelled) return std::unexpected(edit_cancelled());
    if (starts.empty()) continue;
    if (starts.size() > 1) {
      FsError e{FsErrorKind::OldAmbiguous};
      e.count = starts.size();
      e.near = near_strategy(at.mode, at.stripped);
      return std::unexpected(e);
    }
    const size_t s = starts[0];
    const size_t k = at.lines->size();
    size_t region_start = file.lines[s].start;
    size_t region_end = file.lines[s + k - 1].start + file.lines[s + k - 1].len;
    if (!keep_line_end) {
      size_t lf = content.find('\n', region_end);
      region_end = lf == std::string::npos ? content.size() : lf + 1;
    }
    Edited out;
    out.text = std::string(content.substr(0, region_start)) +
               near_replacement(file, at, s, prepared_new) +
               std::string(content.substr(region_end));
    out.outcome.strategy = near_strategy(at.mode, at.stripped);
    out.outcome.replacements = 1;
    out.outcome.first_line = line_of(content, region_start);
    return out;
  }
  return std::unexpected(nearest_lines(file, cand, cancel));
}

}  // namespace

std::expected<EditOutcome, FsError> edit_file(const std::string& path, std::string_view old_text,
                                              std::string_view new_text, bool replace_all,
                                              std::optional<uint64_t> expected,
                                              const std::atomic<bool>* cancel) {
  if (old_text == new_text) return std::unexpected(FsError{FsErrorKind::OldEqualsNew});
  auto content = read_edited_file(path);
  if (!content) return std::unexpected(content.error());
  if (expected && fingerprint_bytes(*content) != *expected)
    return std::unexpected(FsError{FsErrorKind::ChangedSinceRead});

  auto exact = find_all(*content, old_text);
  const bool valid = platform::utf8_is_valid(*content);
  if (!valid && contains_bytes(platform::kReplacementChar, old_text)) {
    if (find_all(platform::utf8_lossy(*content), old_text).size() != exact.size())
      return std::unexpected(FsError{FsErrorKind::ReplacementCharMismatch});
  }
  if (!valid && exact.empty()) return std::unexpected(FsError{FsErrorKind::OldNotFound});
  auto edited = exact.empty() ? near_edit(*content, old_text, new_text, cancel)
                              : exact_edit(*content, exact, old_text, new_text, replace_all);
  if (!edited) return std::unexpected(edited.error());
  return write_edit(path, std::move(*edited));
}

}  // namespace vx::tools
