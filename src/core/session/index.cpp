// The 20-byte index entry codec and id lookups.
#include "core/session/index.h"

#include <algorithm>
#include <cstring>

namespace vx::core::session {
namespace {

void put_u32(std::string& out, uint32_t v) {
  char b[4];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<char>((v >> (8 * i)) & 0xff);
  out.append(b, 4);
}

void put_u64(std::string& out, uint64_t v) {
  char b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<char>((v >> (8 * i)) & 0xff);
  out.append(b, 8);
}

uint64_t get_le(const unsigned char* p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

constexpr uint64_t kOffsetMask = (uint64_t{1} << 56) - 1;

}  // namespace

uint8_t kind_tag_of_code(uint8_t code) {
  if (code >= 1 && code <= 13) return code;
  switch (code) {
    case kKindUnknown:
      return 0xFF;
    case kKindUnknownCritical:
      return 0xFE;
    case kKindCompact:
      return 0x80;
    default:
      return 0;
  }
}

bool tag_marks_checked(uint8_t tag) {
  const uint8_t code = static_cast<uint8_t>(tag - kCheckedMark);
  return tag > kCheckedMark && tag <= kCheckedMark + kKindCompact && code != kKindUnknown &&
         code != kKindUnknownCritical;
}

uint8_t kind_code_of_tag(uint8_t tag) {
  if (tag == 0) return kKindNone;
  if (tag <= 0x0D) return tag;
  if (tag_marks_checked(tag)) return static_cast<uint8_t>(tag - kCheckedMark);
  if (tag < 0x80) return kKindUnknown;
  if (tag == 0x80) return kKindCompact;
  if (tag == 0xFF) return kKindUnknown;
  return kKindUnknownCritical;
}

void pack_index_entry(const LogIndexEntry& e, std::string& out, bool checked) {
  uint8_t tag = kind_tag_of_code(e.kind);
  if (checked && tag_marks_checked(static_cast<uint8_t>(e.kind + kCheckedMark)))
    tag = static_cast<uint8_t>(e.kind + kCheckedMark);
  put_u32(out, e.id);
  put_u32(out, e.parent);
  put_u64(out, (e.offset & kOffsetMask) | (uint64_t{tag} << 56));
  put_u32(out, e.length);
}

std::vector<LogIndexEntry> unpack_index_entries(std::string_view bytes) {
  std::vector<LogIndexEntry> out;
  const size_t n = bytes.size() / kIndexEntrySize;
  out.reserve(n);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (size_t i = 0; i < n; ++i, p += kIndexEntrySize) {
    LogIndexEntry e;
    e.id = static_cast<uint32_t>(get_le(p, 4));
    e.parent = static_cast<uint32_t>(get_le(p + 4, 4));
    const uint64_t third = get_le(p + 8, 8);
    e.offset = third & kOffsetMask;
    e.kind = kind_code_of_tag(static_cast<uint8_t>(third >> 56));
    e.length = static_cast<uint32_t>(get_le(p + 16, 4));
    out.push_back(e);
  }
  return out;
}

std::string session_index_path(std::string_view log_path) {
  std::string p(log_path);
  p += ".idx";
  return p;
}

size_t find_entry(std::span<const LogIndexEntry> entries, uint32_t id) {
  if (id == 0 || entries.empty()) return entries.size();
  // Ids run dense from the first entry held, which is not the log's first
  // when only the index's end was read.
  const uint32_t first = entries.front().id;
  if (id >= first && id - first < entries.size() && entries[id - first].id == id) return id - first;
  auto it = std::lower_bound(entries.begin(), entries.end(), id,
                             [](const LogIndexEntry& e, uint32_t v) { return e.id < v; });
  if (it != entries.end() && it->id == id) return static_cast<size_t>(it - entries.begin());
  return entries.size();
}

size_t find_entry_below(std::span<const LogIndexEntry> entries, uint32_t id) {
  auto it = std::lower_bound(entries.begin(), entries.end(), id,
                             [](const LogIndexEntry& e, uint32_t v) { return e.id < v; });
  if (it == entries.begin()) return entries.size();
  return static_cast<size_t>(it - entries.begin()) - 1;
}

bool starts_branch(const LogIndexEntry& e) {
  return e.parent == 0 || e.parent >= e.id || e.kind == kKindMeta || e.kind == kKindSummary ||
         e.kind == kKindCompact;
}

std::vector<LogIndexEntry> branch_entries_to(const std::vector<LogIndexEntry>& entries,
                                             uint32_t id) {
  std::vector<LogIndexEntry> out;
  size_t i = find_entry(entries, id);
  while (i < entries.size()) {
    const LogIndexEntry& e = entries[i];
    out.push_back(e);
    if (starts_branch(e)) break;
    size_t p = find_entry(entries, e.parent);
    if (p == entries.size()) p = find_entry_below(entries, e.parent);
    i = p;
  }
  return out;
}

}  // namespace vx::core::session
