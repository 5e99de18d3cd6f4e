// The byte layout of the code index file: encodings shared by its writer and reader.
#include "tools/index/format.h"

#include <fmt/format.h>

#include <cstring>

namespace vx::tools::index {

IndexError make_index_error(std::string_view text) {
  return IndexError{IndexErrorKind::InvalidData, 0, fmt::format("the code index: {}", text)};
}

IndexError io_index_error(int sys_errno, std::string_view what) {
  return IndexError{IndexErrorKind::Io, sys_errno,
                    fmt::format("{}: {}.", what, std::strerror(sys_errno))};
}

int compare_index_paths(std::string_view a, std::string_view b) {
  for (;;) {
    size_t sa = a.find('/'), sb = b.find('/');
    std::string_view ca = a.substr(0, sa), cb = b.substr(0, sb);
    if (int c = ca.compare(cb); c != 0) return c < 0 ? -1 : 1;
    bool more_a = sa != std::string_view::npos, more_b = sb != std::string_view::npos;
    if (!more_a || !more_b) return more_a == more_b ? 0 : (more_a ? 1 : -1);
    a = a.substr(sa + 1);
    b = b.substr(sb + 1);
  }
}

uint8_t tf_code(uint32_t c) {
  if (c <= 1) return 0;
  if (c == 2) return 1;
  if (c == 3) return 2;
  if (c <= 5) return 3;
  if (c <= 8) return 4;
  if (c <= 12) return 5;
  if (c <= 20) return 6;
  return 7;
}

float tf_value(uint8_t code) {
  static constexpr float kValues[] = {1.0f, 2.0f, 3.0f, 4.5f, 7.0f, 10.5f, 16.5f, 26.0f};
  return kValues[code & 7];
}

void put_u16(std::string& out, uint16_t v) {
  for (int i = 0; i < 2; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
void put_u64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
void put_varint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

uint16_t get_u16(const char* p) {
  auto* u = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint16_t>(u[0] | (u[1] << 8));
}
uint32_t get_u32(const char* p) {
  auto* u = reinterpret_cast<const unsigned char*>(p);
  return u[0] | (u[1] << 8) | (u[2] << 16) | (static_cast<uint32_t>(u[3]) << 24);
}
uint64_t get_u64(const char* p) { return get_u32(p) | (static_cast<uint64_t>(get_u32(p + 4)) << 32); }

bool VarintReader::next(uint64_t& value) {
  uint64_t v = 0;
  for (unsigned shift = 0; at_ < bytes_.size(); shift += 7) {
    auto b = static_cast<unsigned char>(bytes_[at_++]);
    if (shift < 64) v |= static_cast<uint64_t>(b & 0x7F) << shift;
    if (!(b & 0x80)) {
      value = v;
      return true;
    }
  }
  return false;
}

}  // namespace vx::tools::index
