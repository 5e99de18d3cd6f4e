// Protobuf wire rules: keys are field * 8 + wire type; groups are not supported.
#include "ai/dialects/protobuf.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "platform/text/utf8.h"

namespace vx::ai {

void proto_put_varint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

void write_proto_field(std::string& out, uint32_t field, std::string_view bytes) {
  proto_put_varint(out, uint64_t{field} * 8 + 2);
  proto_put_varint(out, bytes.size());
  out.append(bytes);
}

void write_proto_varint_field(std::string& out, uint32_t field, uint64_t v) {
  proto_put_varint(out, uint64_t{field} * 8);
  proto_put_varint(out, v);
}

void write_proto_double_field(std::string& out, uint32_t field, double v) {
  proto_put_varint(out, uint64_t{field} * 8 + 1);
  uint64_t bits = std::bit_cast<uint64_t>(v);
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
}

std::optional<std::pair<uint64_t, size_t>> read_proto_varint(std::string_view bytes,
                                                             size_t offset) {
  uint64_t v = 0;
  for (int i = 0; i < 10; ++i) {
    if (offset >= bytes.size()) return std::nullopt;
    auto b = static_cast<unsigned char>(bytes[offset++]);
    if (i == 9) {
      if (b & 0x80) return std::nullopt;
      v |= uint64_t{b & 1u} << 63;
      return std::pair{v, offset};
    }
    v |= uint64_t{b & 0x7Fu} << (7 * i);
    if (!(b & 0x80)) return std::pair{v, offset};
  }
  return std::nullopt;
}

ProtoField next_proto_field(ProtoReader& r) {
  ProtoField f;
  auto key = read_proto_varint(r.bytes, r.offset);
  if (!key) return f;
  uint64_t number = key->first >> 3;
  unsigned wire = static_cast<unsigned>(key->first & 7);
  if (number == 0 || number > UINT32_MAX || wire > 5) return f;
  size_t at = key->second;
  auto fixed = [&](size_t n) -> bool {
    if (r.bytes.size() - at < n) return false;
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i)
      v |= uint64_t{static_cast<unsigned char>(r.bytes[at + i])} << (8 * i);
    f.value = v;
    at += n;
    return true;
  };
  switch (wire) {
    case 0: {
      auto v = read_proto_varint(r.bytes, at);
      if (!v) return f;
      f.value = v->first;
      at = v->second;
      f.kind = ProtoKind::Varint;
      break;
    }
    case 1:
      if (!fixed(8)) return f;
      f.kind = ProtoKind::Fixed64;
      break;
    case 2: {
      auto len = read_proto_varint(r.bytes, at);
      if (!len || len->first > r.bytes.size() - len->second) return f;
      f.bytes = r.bytes.substr(len->second, len->first);
      at = len->second + len->first;
      f.kind = ProtoKind::Bytes;
      break;
    }
    case 5: {
      if (!fixed(4)) return f;
      auto bits = static_cast<uint32_t>(f.value);
      f.value = 0;
      f.f32 = std::bit_cast<float>(bits);
      f.kind = ProtoKind::Fixed32;
      break;
    }
    default:
      return f;
  }
  f.number = static_cast<uint32_t>(number);
  r.offset = at;
  return f;
}

std::optional<std::string_view> first_nested_string(std::string_view message) {
  ProtoReader outer{message};
  for (ProtoField f = next_proto_field(outer); f.kind != ProtoKind::End;
       f = next_proto_field(outer)) {
    if (f.number != 7 || f.kind != ProtoKind::Bytes) continue;
    ProtoReader inner{f.bytes};
    for (ProtoField g = next_proto_field(inner); g.kind != ProtoKind::End;
         g = next_proto_field(inner))
      if (g.number == 9 && g.kind == ProtoKind::Bytes && !g.bytes.empty()) return g.bytes;
  }
  return std::nullopt;
}

namespace {

uint64_t float_to_count(float f) {
  if (std::isnan(f) || f <= 0) return 0;
  double r = std::round(static_cast<double>(f));
  if (r >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<uint64_t>(r);
}

// The float of field 2 (wire type 5) of a value message, when it has one.
std::optional<float> metric_value(std::string_view message) {
  ProtoReader r{message};
  std::optional<float> value;
  for (ProtoField f = next_proto_field(r); f.kind != ProtoKind::End; f = next_proto_field(r))
    if (f.number == 2 && f.kind == ProtoKind::Fixed32) value = f.f32;
  return value;
}

}  // namespace

void read_metrics_usage(std::string_view message, ProtoUsageCounters& c) {
  ProtoReader outer{message};
  for (ProtoField f = next_proto_field(outer); f.kind != ProtoKind::End;
       f = next_proto_field(outer)) {
    if (f.number != 2 || f.kind != ProtoKind::Bytes) continue;
    ProtoReader entry{f.bytes};
    std::optional<std::string_view> name;
    std::optional<float> value;
    for (ProtoField g = next_proto_field(entry); g.kind != ProtoKind::End;
         g = next_proto_field(entry)) {
      if (g.number == 5 && g.kind == ProtoKind::Bytes) name = g.bytes;
      if (g.number == 4 && g.kind == ProtoKind::Bytes) value = metric_value(g.bytes);
    }
    // An entry whose walk stopped before its end is malformed and skipped.
    if (!entry.at_end() || !name || !value || !platform::utf8_is_valid(*name)) continue;
    uint64_t n = float_to_count(*value);
    auto add = [](uint64_t& to, uint64_t v) { to = to + v < to ? UINT64_MAX : to + v; };
    if (*name == "output_tokens") {
      add(c.output, n);
    } else if (*name == "input_tokens") {
      add(c.input, n);
    } else if (name->find("cache_creation") != std::string_view::npos) {
      add(c.cache_write, n);
    } else if (name->find("cached") != std::string_view::npos ||
               name->find("cache_read") != std::string_view::npos) {
      add(c.cache_read, n);
    }
  }
}

}  // namespace vx::ai
