// Streaming writer. Numbers are formatted into a small local buffer and escaping copies
// runs of plain bytes in one piece, so writing allocates only when the buffer grows.
#include "json/jsonw.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/text/strings.h"
#include "platform/text/utf8.h"
#include "platform/thread.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vx::json {
namespace {

inline void comma(JsonWriter& w) {
  if (w.needs_comma) w.buf.push_back(',');
}

constexpr char kHex[] = "0123456789abcdef";
constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

inline bool needs_escape(unsigned char b) {
  return b < 0x20 || b == '"' || b == '\\';
}

constexpr std::uint64_t kByteOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kByteHighs = 0x8080808080808080ULL;

// Non-zero when some byte of `w` is below 0x20, a double quote or a backslash.
inline std::uint64_t word_needs_escape(std::uint64_t w) {
  std::uint64_t below = (w - kByteOnes * 0x20) & ~w & kByteHighs;
  std::uint64_t q = w ^ (kByteOnes * '"');
  std::uint64_t s = w ^ (kByteOnes * '\\');
  return below | ((q - kByteOnes) & ~q & kByteHighs) | ((s - kByteOnes) & ~s & kByteHighs);
}

template <class Out>
void append_escape(Out& out, unsigned char b) {
  switch (b) {
    case '"':
      out.append("\\\"", 2);
      return;
    case '\\':
      out.append("\\\\", 2);
      return;
    case '\n':
      out.append("\\n", 2);
      return;
    case '\r':
      out.append("\\r", 2);
      return;
    case '\t':
      out.append("\\t", 2);
      return;
    case '\b':
      out.append("\\b", 2);
      return;
    case '\f':
      out.append("\\f", 2);
      return;
    default: {
      char e[6] = {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 0xF]};
      out.append(e, 6);
    }
  }
}

inline void append_number(JsonWriter& w, const char* first, const char* last) {
  comma(w);
  w.buf.append(first, static_cast<std::size_t>(last - first));
  w.needs_comma = true;
}

}  // namespace

void json_escape_append(std::string& out, std::string_view text) {
  const char* d = text.data();
  const std::size_t n = text.size();
  std::size_t i = 0, run = 0;
  const bool wide = n >= 32;
  while (i < n) {
    // Long texts: pass over words that need nothing in one step.
    while (wide && i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, d + i, 8);
      if (word_needs_escape(word)) break;
      i += 8;
    }
    if (i >= n) break;
    const auto b = static_cast<unsigned char>(d[i]);
    ++i;
    if (needs_escape(b)) {
      out.append(d + run, i - 1 - run);
      append_escape(out, b);
      run = i;
    }
  }
  out.append(d + run, n - run);
}

void base64_append(std::string& out, std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  const std::size_t start = out.size();
  out.resize(start + (n + 2) / 3 * 4);
  char* o = out.data() + start;
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    std::uint32_t v = (std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8) | p[i + 2];
    *o++ = kB64[v >> 18];
    *o++ = kB64[(v >> 12) & 63];
    *o++ = kB64[(v >> 6) & 63];
    *o++ = kB64[v & 63];
  }
  if (n - i == 1) {
    std::uint32_t v = std::uint32_t{p[i]} << 16;
    *o++ = kB64[v >> 18];
    *o++ = kB64[(v >> 12) & 63];
    *o++ = '=';
    *o++ = '=';
  } else if (n - i == 2) {
    std::uint32_t v = (std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8);
    *o++ = kB64[v >> 18];
    *o++ = kB64[(v >> 12) & 63];
    *o++ = kB64[(v >> 6) & 63];
    *o++ = '=';
  }
}

JsonWriter& jsonw_begin_object(JsonWriter& w) {
  comma(w);
  w.buf.push_back('{');
  w.needs_comma = false;
  return w;
}

JsonWriter& jsonw_end_object(JsonWriter& w) {
  w.buf.push_back('}');
  w.needs_comma = true;
  return w;
}

JsonWriter& jsonw_begin_array(JsonWriter& w) {
  comma(w);
  w.buf.push_back('[');
  w.needs_comma = false;
  return w;
}

JsonWriter& jsonw_end_array(JsonWriter& w) {
  w.buf.push_back(']');
  w.needs_comma = true;
  return w;
}

JsonWriter& jsonw_key(JsonWriter& w, std::string_view key) {
  comma(w);
  w.buf.push_back('"');
  json_escape_append(w.buf, key);
  w.buf.append("\":");
  w.needs_comma = false;
  return w;
}

JsonWriter& jsonw_string(JsonWriter& w, std::string_view text) {
  comma(w);
  w.buf.push_back('"');
  json_escape_append(w.buf, text);
  w.buf.push_back('"');
  w.needs_comma = true;
  return w;
}

namespace {

// Where the escaping goes: a string, a count of the bytes it would write, or
// a place made for them.
struct CountingSink {
  std::size_t bytes = 0;
  void append(const char*, std::size_t n) { bytes += n; }
};
struct PlaceSink {
  char* at;
  void append(const char* d, std::size_t n) {
    std::memcpy(at, d, n);
    at += n;
  }
};

// The place of the first byte from `i` on that is not plain ASCII (one that
// needs escaping or starts a sequence of more bytes); `n` when there is none.
// Sixteen bytes are looked at a time where the processor can, then eight: a
// tool's output of megabytes is escaped while the person waits, and in source
// text the bytes that need a look come every few dozen.
inline std::size_t skip_plain(const char* d, std::size_t i, std::size_t n) {
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(0x20), quote = _mm_set1_epi8('"'),
                backslash = _mm_set1_epi8('\\');
  while (i + 16 <= n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
    // Compared as signed, the bytes from 0x80 up fall below the space too.
    const __m128i hit =
        _mm_or_si128(_mm_cmplt_epi8(v, space),
                     _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
    if (const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit)); mask != 0)
      return i + static_cast<std::size_t>(std::countr_zero(mask));
    i += 16;
  }
#endif
  while (i + 8 <= n) {
    std::uint64_t word;
    std::memcpy(&word, d + i, 8);
    // The lowest byte flagged is a true one (a borrow runs only upwards), and
    // the lowest byte is the first in memory on a little-endian processor.
    const std::uint64_t hit = (word & kByteHighs) | word_needs_escape(word);
    if (hit != 0) {
      if constexpr (std::endian::native == std::endian::little)
        return i + static_cast<std::size_t>(std::countr_zero(hit)) / 8;
      break;
    }
    i += 8;
  }
  for (; i < n; ++i) {
    const auto b = static_cast<unsigned char>(d[i]);
    if (b >= 0x80 || needs_escape(b)) return i;
  }
  return n;
}

// One pass checks the UTF-8 and finds what needs escaping: runs of plain
// bytes are copied in one piece, plain ASCII skipped many bytes at once, and
// each ill-formed sequence written as U+FFFD.
template <class Out>
void escape_lossy(Out& out, std::string_view bytes) {
  const char* d = bytes.data();
  const std::size_t n = bytes.size();
  std::size_t i = 0, run = 0;
  while (i < n) {
    i = skip_plain(d, i, n);
    if (i >= n) break;
    const auto b = static_cast<unsigned char>(d[i]);
    if (b < 0x80) {
      ++i;
      if (needs_escape(b)) {
        out.append(d + run, i - 1 - run);
        append_escape(out, b);
        run = i;
      }
      continue;
    }
    if (const std::size_t len = platform::utf8_sequence_at(bytes, i); len != 0) {
      i += len;
      continue;
    }
    out.append(d + run, i - run);
    out.append(platform::kReplacementChar.data(), platform::kReplacementChar.size());
    i += platform::utf8_invalid_run(bytes.substr(i));
    run = i;
  }
  out.append(d + run, n - run);
}

// Where a long string may be cut without changing its lossy escaping: before a
// byte no earlier sequence can claim (one that is not a continuation byte, or
// one four continuation bytes deep).
std::size_t piece_end(std::string_view bytes, std::size_t want) {
  if (want >= bytes.size()) return bytes.size();
  for (std::size_t back = 0; back < 4; ++back) {
    if ((static_cast<unsigned char>(bytes[want - back]) & 0xC0) != 0x80) return want - back;
  }
  return want;
}

constexpr std::size_t kDrainPiece = 256 * 1024;
// A string this long is escaped by a few threads, each its own piece, into
// the place made for it: a tool's output can be many megabytes, and the
// request that carries it is built while the person waits.
constexpr std::size_t kSharedEscape = 1024 * 1024;
constexpr std::size_t kSharedPieceAtLeast = 256 * 1024;
constexpr unsigned kEscapeThreads = 4;

// Cuts a long text into one part per escaping thread, each ending where the
// escaping may be cut (piece_end).
std::vector<std::string_view> shared_parts(std::string_view bytes) {
  const auto pieces = static_cast<unsigned>(std::min<std::size_t>(
      {kEscapeThreads, platform::usable_processors(), bytes.size() / kSharedPieceAtLeast}));
  std::vector<std::string_view> parts;
  for (unsigned k = 0; k < pieces && !bytes.empty(); ++k) {
    const std::size_t n =
        k + 1 == pieces ? bytes.size() : piece_end(bytes, bytes.size() / (pieces - k));
    parts.push_back(bytes.substr(0, n));
    bytes.remove_prefix(n);
  }
  return parts;
}

std::vector<std::size_t> escaped_sizes(const std::vector<std::string_view>& parts) {
  std::vector<std::size_t> sizes(parts.size());
  platform::run_side_by_side(static_cast<unsigned>(parts.size()), [&](unsigned k) {
    CountingSink count;
    escape_lossy(count, parts[k]);
    sizes[k] = count.bytes;
  });
  return sizes;
}

void escape_lossy_shared(std::string& out, std::string_view bytes) {
  const std::vector<std::string_view> parts = shared_parts(bytes);
  const std::vector<std::size_t> sizes = escaped_sizes(parts);
  std::vector<std::size_t> at(parts.size());
  std::size_t total = out.size();
  for (std::size_t k = 0; k < parts.size(); ++k) {
    at[k] = total;
    total += sizes[k];
  }
  platform::resize_for_overwrite(out, total);
  platform::run_side_by_side(static_cast<unsigned>(parts.size()), [&](unsigned k) {
    PlaceSink place{out.data() + at[k]};
    escape_lossy(place, parts[k]);
  });
}

void escape_lossy_into(std::string& out, std::string_view bytes) {
  if (bytes.size() >= kSharedEscape && platform::usable_processors() > 1) {
    escape_lossy_shared(out, bytes);
    return;
  }
  if (bytes.size() >= 4096) out.reserve(out.size() + bytes.size() + bytes.size() / 16);
  escape_lossy(out, bytes);
}

}  // namespace

std::size_t json_lossy_escaped_size(std::string_view bytes) {
  std::size_t total = 0;
  if (bytes.size() >= kSharedEscape && platform::usable_processors() > 1) {
    for (std::size_t n : escaped_sizes(shared_parts(bytes))) total += n;
    return total;
  }
  CountingSink count;
  escape_lossy(count, bytes);
  return count.bytes;
}

std::size_t json_lossy_cut(std::string_view bytes, std::size_t want) {
  return piece_end(bytes, want);
}

std::size_t json_escape_lossy_place(char* out, std::string_view bytes) {
  PlaceSink place{out};
  escape_lossy(place, bytes);
  return static_cast<std::size_t>(place.at - out);
}

JsonWriter& jsonw_string_lossy(JsonWriter& w, std::string_view bytes) {
  comma(w);
  w.buf.push_back('"');
  if (w.splice != nullptr && bytes.size() >= w.splice_from &&
      w.splice(w, bytes, w.splice_context)) {
    // Taken: its escaping goes in later, between these quotes.
  } else if (w.drain != nullptr && bytes.size() > kDrainPiece) {
    // Escape piece by piece, handing each to the drain; the pieces end on
    // sequence boundaries, so the text written is the same as in one go.
    while (!bytes.empty()) {
      const std::size_t n = piece_end(bytes, kDrainPiece);
      escape_lossy(w.buf, bytes.substr(0, n));
      bytes.remove_prefix(n);
      w.drain(w, w.drain_context);
    }
  } else {
    escape_lossy_into(w.buf, bytes);
  }
  w.buf.push_back('"');
  w.needs_comma = true;
  return w;
}

JsonWriter& jsonw_i64(JsonWriter& w, std::int64_t v) {
  char b[24];
  auto r = std::to_chars(b, b + sizeof b, v);
  append_number(w, b, r.ptr);
  return w;
}

JsonWriter& jsonw_u64(JsonWriter& w, std::uint64_t v) {
  char b[24];
  auto r = std::to_chars(b, b + sizeof b, v);
  append_number(w, b, r.ptr);
  return w;
}

JsonWriter& jsonw_f64(JsonWriter& w, double v) {
  if (!std::isfinite(v)) return jsonw_null(w);
  constexpr double kTwo53 = 9007199254740992.0;
  if (std::trunc(v) == v && std::fabs(v) < kTwo53)
    return jsonw_i64(w, static_cast<std::int64_t>(v));
  // The shortest round-trip digits come from the scientific form; they are then laid out
  // in plain notation (the fixed form of to_chars would print the exact binary value of
  // large numbers, not the shortest digits).
  char sci[32];
  auto r = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  char digits[20];
  std::size_t nd = 0;
  const char* p = sci;
  const bool neg = *p == '-';
  if (neg) ++p;
  for (; p < r.ptr && *p != 'e'; ++p)
    if (*p != '.') digits[nd++] = *p;
  int exp = 0;
  std::from_chars(p + 1 + (p[1] == '+'), r.ptr, exp);
  // Plain notation of the largest and the smallest doubles needs a little over 330 bytes.
  char b[400];
  char* o = b;
  if (neg) *o++ = '-';
  const int point = exp + 1;  // digits before the decimal point
  if (point <= 0) {
    *o++ = '0';
    *o++ = '.';
    for (int k = 0; k < -point; ++k) *o++ = '0';
    for (std::size_t k = 0; k < nd; ++k) *o++ = digits[k];
  } else {
    for (int k = 0; k < point; ++k) *o++ = static_cast<std::size_t>(k) < nd ? digits[k] : '0';
    if (static_cast<std::size_t>(point) < nd) {
      *o++ = '.';
      for (std::size_t k = static_cast<std::size_t>(point); k < nd; ++k) *o++ = digits[k];
    }
  }
  append_number(w, b, o);
  return w;
}

JsonWriter& jsonw_bool(JsonWriter& w, bool v) {
  comma(w);
  w.buf.append(v ? "true" : "false");
  w.needs_comma = true;
  return w;
}

JsonWriter& jsonw_null(JsonWriter& w) {
  comma(w);
  w.buf.append("null");
  w.needs_comma = true;
  return w;
}

JsonWriter& jsonw_raw(JsonWriter& w, std::string_view json) {
  comma(w);
  w.buf.append(json);
  w.needs_comma = true;
  return w;
}

JsonWriter& jsonw_base64_string(JsonWriter& w, std::string_view bytes) {
  comma(w);
  w.buf.reserve(w.buf.size() + (bytes.size() + 2) / 3 * 4 + 2);
  w.buf.push_back('"');
  base64_append(w.buf, bytes);
  w.buf.push_back('"');
  w.needs_comma = true;
  return w;
}

JsonWriter& jsonw_base64_string(JsonWriter& w, std::span<const std::uint8_t> bytes) {
  return jsonw_base64_string(
      w, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

JsonWriter& jsonw_data_url(JsonWriter& w, std::string_view media_type, std::string_view bytes) {
  comma(w);
  w.buf.reserve(w.buf.size() + media_type.size() + (bytes.size() + 2) / 3 * 4 + 16);
  w.buf.append("\"data:");
  json_escape_append(w.buf, media_type);
  w.buf.append(";base64,");
  base64_append(w.buf, bytes);
  w.buf.push_back('"');
  w.needs_comma = true;
  return w;
}

JsonWriter& jsonw_reset(JsonWriter& w) {
  w.buf.clear();
  w.mark = 0;
  w.needs_comma = false;
  if (w.buf.capacity() > kJsonWriterShrinkAbove) {
    std::string smaller;
    smaller.reserve(kJsonWriterShrinkTo);
    w.buf.swap(smaller);
  }
  return w;
}

}  // namespace vx::json
