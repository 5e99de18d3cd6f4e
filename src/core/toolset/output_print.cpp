// Each line's bytes without digits are hashed with XXH3; the lines' hashes
// are the coefficients of a polynomial over the prime 2^61-1, so the print of
// two runs of lines joins from theirs alone and a range's print comes from
// two prefix prints.
#include "core/toolset/output_print.h"

#include <xxhash.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

namespace vx::core {

namespace {

constexpr uint64_t kModulus = (uint64_t{1} << 61) - 1;
// Any number well inside the field: each line's place weighs its print.
constexpr uint64_t kLinePrintBase = 0x0E3779B97F4A7C15ull;

uint64_t reduce(uint64_t v) {
  v = (v & kModulus) + (v >> 61);
  return v >= kModulus ? v - kModulus : v;
}

uint64_t mul(uint64_t a, uint64_t b) {
  const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
  return reduce((static_cast<uint64_t>(p) & kModulus) + static_cast<uint64_t>(p >> 61));
}

uint64_t add_mod(uint64_t a, uint64_t b) {
  return reduce(a + b);
}

uint64_t power(uint64_t base, uint64_t exp) {
  uint64_t r = 1;
  for (; exp > 0; exp >>= 1) {
    if (exp & 1) r = mul(r, base);
    base = mul(base, base);
  }
  return r;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Whether any of the eight bytes of `w` is an ASCII digit. May say so of a
// word without one (a borrow), never the other way: such a word is looked at
// byte by byte.
bool may_hold_digit(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  const uint64_t t = w ^ (kOnes * '0');  // a digit's byte becomes 0..9
  return ((t - kOnes * 10) & ~t & kHigh) != 0;
}

// Copies the bytes of `line` other than digits to `buf`; their count.
size_t without_digits(std::string_view line, char* buf) {
  size_t n = 0, i = 0;
  // Most words of a line hold no digit: those are copied whole.
  for (; i + 8 <= line.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, line.data() + i, 8);
    if (!may_hold_digit(w)) {
      std::memcpy(buf + n, &w, 8);
      n += 8;
      continue;
    }
    for (size_t k = i; k < i + 8; ++k) {
      buf[n] = line[k];
      n += is_digit(line[k]) ? 0 : 1;
    }
  }
  for (; i < line.size(); ++i) {
    buf[n] = line[i];
    n += is_digit(line[i]) ? 0 : 1;
  }
  return n;
}

// The line's bytes other than digits, gathered a stack buffer at a time;
// none when only digits are left (a last line without its line feed: with
// the digits gone it is no line).
std::optional<uint64_t> hash_line(std::string_view line) {
  constexpr size_t kBuffer = 2048;
  char buf[kBuffer];
  if (line.size() <= kBuffer) {
    const size_t n = without_digits(line, buf);
    if (n == 0) return std::nullopt;
    return XXH3_64bits(buf, n);
  }
  XXH3_state_t* state = XXH3_createState();
  XXH3_64bits_reset(state);
  size_t kept = 0;
  while (!line.empty()) {
    const size_t take = std::min(line.size(), kBuffer);
    const size_t n = without_digits(line.substr(0, take), buf);
    XXH3_64bits_update(state, buf, n);
    kept += n;
    line.remove_prefix(take);
  }
  const uint64_t h = XXH3_64bits_digest(state);
  XXH3_freeState(state);
  if (kept == 0) return std::nullopt;
  return h;
}

uint64_t print_of(std::string_view name, const std::string_view* arguments,
                  const LinePrint& output) {
  std::string bytes;
  bytes.reserve(name.size() + (arguments ? arguments->size() : 0) + 18);
  bytes.append(name).push_back('\xFF');
  if (arguments) bytes.append(*arguments).push_back('\xFF');
  char tail[16];
  std::memcpy(tail, &output.sum, 8);
  std::memcpy(tail + 8, &output.lines, 8);
  bytes.append(tail, sizeof tail);
  return XXH3_64bits(bytes.data(), bytes.size());
}

}  // namespace

void LinePrint::add_line(std::string_view line) {
  const std::optional<uint64_t> h = hash_line(line);
  if (!h) return;
  sum = add_mod(mul(sum, kLinePrintBase), reduce(*h));
  ++lines;
}

void LinePrint::add_text(std::string_view text) {
  while (!text.empty()) {
    const void* nl = std::memchr(text.data(), '\n', text.size());
    const size_t end =
        nl ? static_cast<size_t>(static_cast<const char*>(nl) - text.data()) + 1 : text.size();
    add_line(text.substr(0, end));
    text.remove_prefix(end);
  }
}

void LinePrint::add(const LinePrint& after) {
  sum = add_mod(mul(sum, power(kLinePrintBase, after.lines)), after.sum);
  lines += after.lines;
}

LinePrint line_print_between(const LinePrint& before, const LinePrint& upto) {
  const uint64_t n = upto.lines - before.lines;
  const uint64_t shifted = mul(before.sum, power(kLinePrintBase, n));
  return {add_mod(upto.sum, kModulus - shifted), n};
}

uint64_t call_print(std::string_view name, std::string_view arguments, const LinePrint& output) {
  return print_of(name, &arguments, output);
}

uint64_t failure_print(std::string_view name, const LinePrint& output) {
  return print_of(name, nullptr, output);
}

}  // namespace vx::core
