// Pull reader. Every scan works on the borrowed text in place; nothing here allocates
// except the decoders' output buffer and the owned string of read_json_string_token.
#include "json/json.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "platform/check.h"
#include "platform/text/strings.h"
#include "platform/text/utf8.h"

namespace vx::json {
namespace {

constexpr int kMaxDepth = 128;

inline std::unexpected<JsonError> fail(std::size_t pos, JsonErrorKind kind) {
  return std::unexpected(JsonError{static_cast<std::uint64_t>(pos), kind});
}

using platform::is_blank;

inline bool is_digit(char b) {
  return b >= '0' && b <= '9';
}
inline bool is_number_byte(char b) {
  return is_digit(b) || b == '+' || b == '-' || b == '.' || b == 'e' || b == 'E';
}

// Skips blanks; false when the text ended.
inline bool skip_blanks(JsonCursor& c) {
  const std::size_t n = c.text.size();
  const char* d = c.text.data();
  std::size_t p = c.pos;
  while (p < n && is_blank(d[p])) ++p;
  c.pos = p;
  return p < n;
}

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// Non-zero when some byte of `w` equals the byte b (repeated in `pattern`).
inline std::uint64_t has_byte(std::uint64_t w, std::uint64_t pattern) {
  std::uint64_t x = w ^ pattern;
  return (x - kOnes) & ~x & kHighs;
}

#if defined(__SSE2__) && defined(__x86_64__) && defined(__GNUC__)
#define VX_JSON_AVX2 1
// The long plain run of a big string, 64 bytes a step with the wider registers of the
// processors that have them: where a step holds a quote or a backslash, or fewer than 64
// bytes are left. Bytes with their high bit set are noted in `high`.
__attribute__((target("avx2"))) std::size_t plain_run_avx2(const char* d, std::size_t n,
                                                           std::size_t p, bool& high) {
  const __m256i quotes = _mm256_set1_epi8('"');
  const __m256i slashes = _mm256_set1_epi8('\\');
  __m256i highs = _mm256_setzero_si256();
  while (p + 64 <= n) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + p));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + p + 32));
    const __m256i stops = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpeq_epi8(a, quotes), _mm256_cmpeq_epi8(a, slashes)),
        _mm256_or_si256(_mm256_cmpeq_epi8(b, quotes), _mm256_cmpeq_epi8(b, slashes)));
    if (!_mm256_testz_si256(stops, stops)) break;
    highs = _mm256_or_si256(highs, _mm256_or_si256(a, b));
    p += 64;
  }
  if (_mm256_movemask_epi8(highs) != 0) high = true;
  return p;
}

bool have_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}
#endif

// Where the scan of a string body stops: the first quote or backslash at or after `p`, or
// the text's end. Every byte passed over that has its high bit set is noted in `high`.
inline std::size_t next_quote_or_backslash(const char* d, std::size_t n, std::size_t p,
                                           bool& high) {
#if defined(__SSE2__)
#if defined(VX_JSON_AVX2)
  if (n - p >= 256 && have_avx2()) p = plain_run_avx2(d, n, p, high);
#endif
  const __m128i quotes = _mm_set1_epi8('"');
  const __m128i slashes = _mm_set1_epi8('\\');
  // Long plain runs (the body of a big document) go 64 bytes a step; the step that holds a
  // stop is left to the 16-byte loop, which finds its exact place.
  __m128i highs = _mm_setzero_si128();
  while (p + 64 <= n) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + p + 16));
    const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + p + 32));
    const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + p + 48));
    const __m128i stops = _mm_or_si128(
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(a, quotes), _mm_cmpeq_epi8(a, slashes)),
                     _mm_or_si128(_mm_cmpeq_epi8(b, quotes), _mm_cmpeq_epi8(b, slashes))),
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(e, quotes), _mm_cmpeq_epi8(e, slashes)),
                     _mm_or_si128(_mm_cmpeq_epi8(f, quotes), _mm_cmpeq_epi8(f, slashes))));
    if (_mm_movemask_epi8(stops) != 0) break;
    highs = _mm_or_si128(highs, _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(e, f)));
    p += 64;
  }
  if (_mm_movemask_epi8(highs) != 0) high = true;
  while (p + 16 <= n) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + p));
    const unsigned stops = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(a, quotes), _mm_cmpeq_epi8(a, slashes))));
    unsigned top = static_cast<unsigned>(_mm_movemask_epi8(a));
    if (stops != 0) {
      const unsigned at = static_cast<unsigned>(__builtin_ctz(stops));
      if ((top & ((1u << at) - 1)) != 0) high = true;
      return p + at;
    }
    if (top != 0) high = true;
    p += 16;
  }
#else
  constexpr std::uint64_t kQuotes = kOnes * '"';
  constexpr std::uint64_t kSlashes = kOnes * '\\';
  std::uint64_t highs = 0;
  // Whole words that hold neither a quote nor a backslash are passed in one step.
  while (p + 8 <= n) {
    std::uint64_t w;
    std::memcpy(&w, d + p, 8);
    if (has_byte(w, kQuotes) | has_byte(w, kSlashes)) break;
    highs |= w;
    p += 8;
  }
  if ((highs & kHighs) != 0) high = true;
#endif
  for (; p < n && d[p] != '"' && d[p] != '\\'; ++p)
    if (static_cast<unsigned char>(d[p]) >= 0x80) high = true;
  return p;
}

// Scans a string whose opening quote is at c.pos. On success c.pos is past the closing
// quote.
JsonResult<JsonStr> scan_string_body(JsonCursor& c) {
  const char* d = c.text.data();
  const std::size_t n = c.text.size();
  const std::size_t start = c.pos + 1;
  std::size_t p = start;
  bool escapes = false, high = false;
  for (;;) {
    p = next_quote_or_backslash(d, n, p, high);
    if (p >= n) {
      c.pos = n;
      return fail(n, JsonErrorKind::UnexpectedEnd);
    }
    if (d[p] == '"') break;
    escapes = true;
    // The byte after a backslash is taken unchecked.
    if (p + 1 < n && static_cast<unsigned char>(d[p + 1]) >= 0x80) high = true;
    p += 2;
    if (p > n) {
      c.pos = n;
      return fail(n, JsonErrorKind::UnexpectedEnd);
    }
  }
  c.pos = p + 1;
  return JsonStr{std::string_view(d + start, p - start), escapes, !high};
}

// Skips a string whose opening quote is at c.pos, as scan_string_body does but without
// looking at its bytes: a quote ends it unless an odd run of backslashes stands before it.
JsonResult<void> skip_string_body(JsonCursor& c) {
  const char* d = c.text.data();
  const std::size_t n = c.text.size();
  const std::size_t start = c.pos + 1;
  std::size_t p = start;
  for (;;) {
    const void* hit = p < n ? std::memchr(d + p, '"', n - p) : nullptr;
    if (hit == nullptr) {
      c.pos = n;
      return fail(n, JsonErrorKind::UnexpectedEnd);
    }
    const std::size_t q = static_cast<std::size_t>(static_cast<const char*>(hit) - d);
    std::size_t slashes = 0;
    while (q - slashes > start && d[q - slashes - 1] == '\\') ++slashes;
    p = q + 1;
    if (slashes % 2 == 0) break;
  }
  c.pos = p;
  return {};
}

// The JSON-like number form shared by json_read_f64 and the skipper: optional '-', digits
// with an optional point (a digit on at least one side), optional exponent with digits.
bool number_form_ok(std::string_view r) {
  std::size_t i = 0;
  const std::size_t n = r.size();
  if (i < n && r[i] == '-') ++i;
  std::size_t digits = 0;
  while (i < n && is_digit(r[i])) ++i, ++digits;
  if (i < n && r[i] == '.') {
    ++i;
    while (i < n && is_digit(r[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < n && (r[i] == 'e' || r[i] == 'E')) {
    ++i;
    if (i < n && (r[i] == '+' || r[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < n && is_digit(r[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == n;
}

inline std::size_t number_run_end(std::string_view t, std::size_t p) {
  while (p < t.size() && is_number_byte(t[p])) ++p;
  return p;
}

// from_chars leaves the value alone when it is out of range; decide between infinity and
// zero from the decimal exponent of the first significant digit.
double out_of_range_value(std::string_view r) {
  bool neg = !r.empty() && r[0] == '-';
  std::size_t i = neg ? 1 : 0;
  long long mag = 0;  // position of the first significant digit relative to the point
  bool seen_sig = false, after_point = false;
  long long int_digits = 0, lead_frac_zeros = 0;
  for (; i < r.size() && r[i] != 'e' && r[i] != 'E'; ++i) {
    if (r[i] == '.') {
      after_point = true;
      continue;
    }
    if (!seen_sig && r[i] == '0') {
      if (after_point) ++lead_frac_zeros;
      continue;
    }
    seen_sig = true;
    if (!after_point) ++int_digits;
  }
  if (!seen_sig) return neg ? -0.0 : 0.0;
  mag = int_digits > 0 ? int_digits : -lead_frac_zeros;
  long long exp = 0;
  if (i < r.size()) {
    ++i;
    bool eneg = false;
    if (i < r.size() && (r[i] == '+' || r[i] == '-')) eneg = r[i++] == '-';
    for (; i < r.size(); ++i) {
      if (exp < 100000) exp = exp * 10 + (r[i] - '0');
    }
    if (eneg) exp = -exp;
  }
  double v = mag + exp > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  return neg ? -v : v;
}

// Decodes `raw` to `dest`, which may be where the raw bytes themselves lie or before them:
// a decoded text is never longer than its raw form, so no write overtakes a read. `written`
// counts the bytes put, also when an error stops it.
template <bool kStrict>
JsonResult<void> decode_to(std::string_view raw, char* dest, std::size_t& written) {
  std::size_t i = 0;
  const std::size_t n = raw.size();
  while (i < n) {
    const void* hit = std::memchr(raw.data() + i, '\\', n - i);
    std::size_t bs = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - raw.data()) : n;
    std::memmove(dest + written, raw.data() + i, bs - i);
    written += bs - i;
    if (bs >= n) break;
    auto esc = json_decode_escape(raw, bs, kStrict);
    if (!esc) return std::unexpected(esc.error());
    written += platform::encode_utf8(esc->code_point, dest + written);
    i = esc->next;
  }
  return {};
}

template <bool kStrict>
JsonResult<void> decode_impl(std::string_view raw, std::string& out) {
  JsonResult<void> result;
  const std::size_t old = out.size();
  out.resize_and_overwrite(old + raw.size(), [&](char* p, std::size_t) {
    std::size_t written = 0;
    result = decode_to<kStrict>(raw, p + old, written);
    return old + written;
  });
  return result;
}

// The last byte before `pos` that is not a blank; '\0' when there is none. A comma is
// sound only after a value, and a value never ends in '[', '{', ',' or ':'.
char byte_before(const JsonCursor& c, std::size_t pos) {
  while (pos > 0) {
    --pos;
    if (!is_blank(c.text[pos])) return c.text[pos];
  }
  return '\0';
}

inline bool comma_follows_a_value(const JsonCursor& c) {
  const char b = byte_before(c, c.pos);
  return b != '\0' && b != '[' && b != '{' && b != ',' && b != ':';
}

inline int hex_value(char b) {
  if (b >= '0' && b <= '9') return b - '0';
  if (b >= 'a' && b <= 'f') return b - 'a' + 10;
  if (b >= 'A' && b <= 'F') return b - 'A' + 10;
  return -1;
}

}  // namespace

std::string_view json_error_kind_name(JsonErrorKind kind) {
  switch (kind) {
    case JsonErrorKind::UnexpectedByte:
      return "UnexpectedByte";
    case JsonErrorKind::UnexpectedEnd:
      return "UnexpectedEnd";
    case JsonErrorKind::InvalidNumber:
      return "InvalidNumber";
    case JsonErrorKind::InvalidEscape:
      return "InvalidEscape";
    case JsonErrorKind::DepthLimit:
      return "DepthLimit";
  }
  return "UnexpectedByte";
}

std::string json_error_text(const JsonError& e) {
  std::string s(json_error_kind_name(e.kind));
  s += " at byte ";
  s += std::to_string(e.pos);
  return s;
}

static JsonResult<void> begin(JsonCursor& c, char open) {
  if (!skip_blanks(c)) return fail(c.pos, JsonErrorKind::UnexpectedEnd);
  if (c.text[c.pos] != open) return fail(c.pos, JsonErrorKind::UnexpectedByte);
  ++c.pos;
  return {};
}

JsonResult<void> json_begin_object(JsonCursor& c) {
  return begin(c, '{');
}
JsonResult<void> json_begin_array(JsonCursor& c) {
  return begin(c, '[');
}

JsonResult<std::optional<JsonStr>> json_next_key(JsonCursor& c) {
  if (!skip_blanks(c)) return fail(c.pos, JsonErrorKind::UnexpectedEnd);
  char b = c.text[c.pos];
  if (b == ',') {
    if (!comma_follows_a_value(c)) return fail(c.pos, JsonErrorKind::UnexpectedByte);
    ++c.pos;
  } else if (b == '}') {
    ++c.pos;
    return std::optional<JsonStr>{};
  }
  if (!skip_blanks(c)) return fail(c.pos, JsonErrorKind::UnexpectedEnd);
  if (c.text[c.pos] != '"') return fail(c.pos, JsonErrorKind::UnexpectedByte);
  JsonStr key = VX_TRY(scan_string_body(c));
  if (!skip_blanks(c)) return fail(c.pos, JsonErrorKind::UnexpectedEnd);
  if (c.text[c.pos] != ':') return fail(c.pos, JsonErrorKind::UnexpectedByte);
  ++c.pos;
  return std::optional<JsonStr>{key};
}

JsonResult<bool> json_next_element(JsonCursor& c) {
  if (!skip_blanks(c)) return fail(c.pos, JsonErrorKind::UnexpectedEnd);
  char b = c.text[c.pos];
  if (b == ']') {
    ++c.pos;
    return false;
  }
  if (b == ',') {
    if (!comma_follows_a_value(c)) return fail(c.pos, JsonErrorKind::UnexpectedByte);
    ++c.pos;
    // The end of the text here is left for the value read that follows to report.
    if (skip_blanks(c) && c.text[c.pos] == ']') {
      ++c.pos;
      return false;
    }
  }
  return true;
}

JsonResult<JsonStr> json_scan_string(JsonCursor& c) {
  if (!skip_blanks(c)) return fail(c.pos, JsonErrorKind::UnexpectedEnd);
  if (c.text[c.pos] != '"') return fail(c.pos, JsonErrorKind::UnexpectedByte);
  return scan_string_body(c);
}

JsonResult<JsonStr> json_read_string(JsonCursor& c) {
  return json_scan_string(c);
}

JsonResult<std::string> read_json_string_token(JsonCursor& c) {
  JsonStr s = VX_TRY(json_read_string(c));
  std::string out;
  if (!s.has_escapes) {
    out.assign(s.text);
  } else {
    out.reserve(s.text.size());
    VX_TRY_VOID(json_decode_string(s.text, out));
  }
  // Escapes decode to well-formed UTF-8, so plain ASCII needs no look.
  if (!s.ascii && !platform::utf8_is_valid(out)) out = platform::utf8_lossy(out);
  return out;
}

JsonResult<std::int64_t> json_read_i64(JsonCursor& c) {
  if (!skip_blanks(c)) return fail(c.pos, JsonErrorKind::UnexpectedEnd);
  const std::string_view t = c.text;
  const std::size_t start = c.pos;
  std::size_t p = start;
  bool neg = false;
  if (t[p] == '-') {
    neg = true;
    ++p;
  } else if (!is_digit(t[p])) {
    return fail(p, JsonErrorKind::UnexpectedByte);
  }
  const std::size_t digits_start = p;
  std::uint64_t mag = 0;
  while (p < t.size() && is_digit(t[p])) {
    std::uint64_t d = static_cast<std::uint64_t>(t[p] - '0');
    if (mag > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
      c.pos = p;
      return fail(start, JsonErrorKind::InvalidNumber);
    }
    mag = mag * 10 + d;
    ++p;
  }
  c.pos = p;
  const std::size_t ndigits = p - digits_start;
  if (ndigits == 0 || (ndigits > 1 && t[digits_start] == '0'))
    return fail(start, JsonErrorKind::InvalidNumber);
  if (p < t.size() && (t[p] == '.' || t[p] == 'e' || t[p] == 'E'))
    return fail(start, JsonErrorKind::InvalidNumber);
  constexpr std::uint64_t kMaxPos = static_cast<std::uint64_t>(INT64_MAX);
  if (neg) {
    if (mag > kMaxPos + 1) return fail(start, JsonErrorKind::InvalidNumber);
    // Negate in unsigned arithmetic so that -2^63 does not overflow.
    return static_cast<std::int64_t>(0 - mag);
  }
  if (mag > kMaxPos) return fail(start, JsonErrorKind::InvalidNumber);
  return static_cast<std::int64_t>(mag);
}

JsonResult<double> json_read_f64(JsonCursor& c) {
  if (!skip_blanks(c)) return fail(c.pos, JsonErrorKind::UnexpectedEnd);
  const std::string_view t = c.text;
  const std::size_t start = c.pos;
  if (t[start] != '-' && !is_digit(t[start])) return fail(start, JsonErrorKind::UnexpectedByte);
  const std::size_t end = number_run_end(t, start);
  c.pos = end;
  std::string_view run = t.substr(start, end - start);
  if (!number_form_ok(run)) return fail(start, JsonErrorKind::InvalidNumber);
  double v = 0;
  auto [ptr, ec] = std::from_chars(run.data(), run.data() + run.size(), v);
  if (ec == std::errc::result_out_of_range) return out_of_range_value(run);
  if (ec != std::errc() || ptr != run.data() + run.size())
    return fail(start, JsonErrorKind::InvalidNumber);
  return v;
}

JsonResult<bool> json_read_bool(JsonCursor& c) {
  if (!skip_blanks(c)) return fail(c.pos, JsonErrorKind::UnexpectedEnd);
  std::string_view rest = c.text.substr(c.pos);
  if (rest.starts_with("true")) {
    c.pos += 4;
    return true;
  }
  if (rest.starts_with("false")) {
    c.pos += 5;
    return false;
  }
  return fail(c.pos, JsonErrorKind::UnexpectedByte);
}

JsonResult<void> json_read_null(JsonCursor& c) {
  if (!skip_blanks(c)) return fail(c.pos, JsonErrorKind::UnexpectedEnd);
  if (!c.text.substr(c.pos).starts_with("null")) return fail(c.pos, JsonErrorKind::UnexpectedByte);
  c.pos += 4;
  return {};
}

JsonResult<void> json_skip_value(JsonCursor& c) {
  int depth = 0;
  const std::string_view t = c.text;
  for (;;) {
    if (!skip_blanks(c)) return fail(c.pos, JsonErrorKind::UnexpectedEnd);
    const char b = t[c.pos];
    switch (b) {
      case '{':
      case '[':
        ++c.pos;
        if (++depth > kMaxDepth) return fail(c.pos, JsonErrorKind::DepthLimit);
        continue;  // an opened container is never a complete value
      case '}':
      case ']':
        ++c.pos;
        if (depth == 0) return fail(c.pos, JsonErrorKind::UnexpectedByte);
        --depth;
        break;
      case ',':
        if (depth == 0 || !comma_follows_a_value(c))
          return fail(c.pos, JsonErrorKind::UnexpectedByte);
        ++c.pos;
        break;
      case ':':
        ++c.pos;
        break;
      case '"':
        VX_TRY_VOID(skip_string_body(c));
        break;
      case 't':
      case 'f':
        VX_TRY(json_read_bool(c));
        break;
      case 'n':
        if (!t.substr(c.pos).starts_with("null")) return fail(c.pos, JsonErrorKind::UnexpectedByte);
        c.pos += 4;
        break;
      default: {
        if (b != '-' && !is_digit(b)) return fail(c.pos, JsonErrorKind::UnexpectedByte);
        const std::size_t start = c.pos;
        const std::size_t end = number_run_end(t, start);
        c.pos = end;
        if (!number_form_ok(t.substr(start, end - start)))
          return fail(start, JsonErrorKind::InvalidNumber);
        break;
      }
    }
    if (depth == 0) return {};
  }
}

JsonResult<std::string_view> json_raw_value(JsonCursor& c) {
  if (!skip_blanks(c)) return fail(c.pos, JsonErrorKind::UnexpectedEnd);
  const std::size_t start = c.pos;
  VX_TRY_VOID(json_skip_value(c));
  return c.text.substr(start, c.pos - start);
}

namespace {

// A string whose opening quote is at c.pos, checked strictly; the cursor ends past the
// closing quote. Ill-formed UTF-8 is looked for once over the whole body, after its end is
// known, so a document of many strings is still read in one pass.
JsonResult<void> check_string(JsonCursor& c) {
  const std::string_view t = c.text;
  const std::size_t start = c.pos + 1;
  std::size_t p = start;
  for (;;) {
    while (p < t.size()) {
      const auto b = static_cast<unsigned char>(t[p]);
      if (b == '"' || b == '\\' || b < 0x20) break;
      ++p;
    }
    if (p >= t.size()) return fail(t.size(), JsonErrorKind::UnexpectedEnd);
    if (t[p] == '"') break;
    if (t[p] != '\\') return fail(p, JsonErrorKind::UnexpectedByte);
    auto esc = json_decode_escape(t, p, true);
    if (!esc) return fail(p, JsonErrorKind::InvalidEscape);
    p = esc->next;
  }
  const std::size_t good = platform::utf8_valid_prefix(t.substr(start, p - start));
  if (good != p - start) return fail(start + good, JsonErrorKind::UnexpectedByte);
  c.pos = p + 1;
  return {};
}

// A number in JSON form at c.pos: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?. What
// follows it is the grammar's business.
JsonResult<void> check_number(JsonCursor& c) {
  const std::string_view t = c.text;
  const std::size_t start = c.pos;
  std::size_t p = start;
  const auto digits = [&] {
    const std::size_t from = p;
    while (p < t.size() && is_digit(t[p])) ++p;
    return p > from;
  };
  if (p < t.size() && t[p] == '-') ++p;
  if (p < t.size() && t[p] == '0') {
    ++p;
  } else if (!digits()) {
    return fail(start, JsonErrorKind::InvalidNumber);
  }
  if (p < t.size() && t[p] == '.') {
    ++p;
    if (!digits()) return fail(start, JsonErrorKind::InvalidNumber);
  }
  if (p < t.size() && (t[p] == 'e' || t[p] == 'E')) {
    ++p;
    if (p < t.size() && (t[p] == '+' || t[p] == '-')) ++p;
    if (!digits()) return fail(start, JsonErrorKind::InvalidNumber);
  }
  c.pos = p;
  return {};
}

// One value that holds no container: a string, a number or a literal word.
JsonResult<void> check_scalar(JsonCursor& c) {
  const std::string_view rest = c.text.substr(c.pos);
  const char b = rest.front();
  if (b == '"') return check_string(c);
  if (b == '-' || is_digit(b)) return check_number(c);
  for (const std::string_view word : {"true", "false", "null"}) {
    if (b == word.front()) {
      if (!rest.starts_with(word)) return fail(c.pos, JsonErrorKind::UnexpectedByte);
      c.pos += word.size();
      return {};
    }
  }
  return fail(c.pos, JsonErrorKind::UnexpectedByte);
}

}  // namespace

JsonResult<void> json_check_value(JsonCursor& c) {
  // The open containers, innermost last: true for an object. A position in the grammar is
  // the top container together with what may come next.
  bool in_object[kMaxDepth] = {};
  int depth = 0;
  enum class Next : std::uint8_t { Value, ValueOrEnd, Key, KeyOrEnd, CommaOrEnd };
  Next next = Next::Value;
  const std::string_view t = c.text;
  for (;;) {
    if (!skip_blanks(c)) return fail(c.pos, JsonErrorKind::UnexpectedEnd);
    const char b = t[c.pos];
    switch (next) {
      case Next::ValueOrEnd:
      case Next::KeyOrEnd:
        if (b == (next == Next::KeyOrEnd ? '}' : ']')) {
          ++c.pos;
          --depth;
          next = Next::CommaOrEnd;
          break;
        }
        next = next == Next::KeyOrEnd ? Next::Key : Next::Value;
        continue;  // the same byte, read as the first key or element
      case Next::Key:
        if (b != '"') return fail(c.pos, JsonErrorKind::UnexpectedByte);
        VX_TRY_VOID(check_string(c));
        if (!skip_blanks(c)) return fail(c.pos, JsonErrorKind::UnexpectedEnd);
        if (t[c.pos] != ':') return fail(c.pos, JsonErrorKind::UnexpectedByte);
        ++c.pos;
        next = Next::Value;
        continue;
      case Next::Value:
        if (b == '{' || b == '[') {
          if (depth == kMaxDepth) return fail(c.pos + 1, JsonErrorKind::DepthLimit);
          in_object[depth++] = b == '{';
          ++c.pos;
          next = b == '{' ? Next::KeyOrEnd : Next::ValueOrEnd;
          continue;
        }
        VX_TRY_VOID(check_scalar(c));
        next = Next::CommaOrEnd;
        break;
      case Next::CommaOrEnd:
        if (b == ',') {
          ++c.pos;
          next = in_object[depth - 1] ? Next::Key : Next::Value;
          continue;
        }
        if (b != (in_object[depth - 1] ? '}' : ']'))
          return fail(c.pos, JsonErrorKind::UnexpectedByte);
        ++c.pos;
        --depth;
        break;
    }
    if (depth == 0) return {};
  }
}

JsonResult<void> json_check_text(std::string_view text) {
  JsonCursor c(text);
  VX_TRY_VOID(json_check_value(c));
  if (skip_blanks(c)) return fail(c.pos, JsonErrorKind::UnexpectedByte);
  return {};
}

JsonResult<std::uint16_t> json_parse_hex4(std::string_view raw, std::size_t at) {
  if (at + 4 > raw.size()) return fail(at, JsonErrorKind::InvalidEscape);
  unsigned v = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    int h = hex_value(raw[at + k]);
    if (h < 0) return fail(at, JsonErrorKind::InvalidEscape);
    v = (v << 4) | static_cast<unsigned>(h);
  }
  return static_cast<std::uint16_t>(v);
}

JsonResult<JsonEscape> json_decode_escape(std::string_view raw, std::size_t at, bool strict) {
  if (at + 1 >= raw.size()) return fail(at, JsonErrorKind::InvalidEscape);
  // One-letter escapes and what they stand for, position by position.
  constexpr std::string_view kLetters = "\"\\/bfnrt";
  constexpr std::string_view kMeanings = "\"\\/\b\f\n\r\t";
  const char letter = raw[at + 1];
  if (letter != 'u') {
    const std::size_t k = kLetters.find(letter);
    if (k == std::string_view::npos) return fail(at, JsonErrorKind::InvalidEscape);
    return JsonEscape{static_cast<char32_t>(kMeanings[k]), at + 2};
  }
  const std::uint16_t unit = VX_TRY(json_parse_hex4(raw, at + 2));
  const bool high = unit >= 0xD800 && unit <= 0xDBFF;
  const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
  if (!high && !low) return JsonEscape{unit, at + 6};
  if (high && at + 7 < raw.size() && raw[at + 6] == '\\' && raw[at + 7] == 'u') {
    const std::uint16_t second = VX_TRY(json_parse_hex4(raw, at + 8));
    if (second >= 0xDC00 && second <= 0xDFFF) {
      char32_t cp = 0x10000 + (static_cast<char32_t>(unit) - 0xD800) * 0x400 +
                    (static_cast<char32_t>(second) - 0xDC00);
      return JsonEscape{cp, at + 12};
    }
  }
  // An unpaired surrogate; a following escape is decoded on its own.
  if (strict) return fail(at, JsonErrorKind::InvalidEscape);
  return JsonEscape{0xFFFD, at + 6};
}

JsonResult<void> json_decode_string(std::string_view raw, std::string& out) {
  return decode_impl<false>(raw, out);
}

JsonResult<void> json_decode_string_strict(std::string_view raw, std::string& out) {
  return decode_impl<true>(raw, out);
}

JsonResult<std::size_t> json_decode_string_to(std::string_view raw, char* dest) {
  std::size_t written = 0;
  VX_TRY_VOID(decode_to<false>(raw, dest, written));
  return written;
}

bool json_string_equals(JsonStr s, std::string_view plain) {
  if (!s.has_escapes) return s.text == plain;
  const std::string_view raw = s.text;
  std::size_t i = 0, j = 0;
  const std::size_t n = raw.size();
  while (i < n) {
    const void* hit = std::memchr(raw.data() + i, '\\', n - i);
    std::size_t bs = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - raw.data()) : n;
    const std::size_t run = bs - i;
    if (plain.size() - j < run || std::memcmp(raw.data() + i, plain.data() + j, run) != 0)
      return false;
    j += run;
    if (bs >= n) break;
    auto esc = json_decode_escape(raw, bs, false);
    if (!esc) return false;
    char buf[4];
    const std::size_t len = platform::encode_utf8(esc->code_point, buf);
    if (plain.size() - j < len || std::memcmp(buf, plain.data() + j, len) != 0) return false;
    j += len;
    i = esc->next;
  }
  return j == plain.size();
}

}  // namespace vx::json
