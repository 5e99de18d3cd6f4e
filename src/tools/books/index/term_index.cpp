// Building, freezing, reading and querying a book's term index.
#include "tools/books/index/term_index.h"

#include <algorithm>

namespace vx::tools::books {
namespace {

// However many terms a section claims, no more entries are reserved before they are read.
constexpr uint64_t kPresizedEntries = 4'194'304;

}  // namespace

void put_leb(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

void put_text(std::string& out, std::string_view s) {
  put_leb(out, s.size());
  out += s;
}
void put_zig(std::string& out, int64_t v) {
  put_leb(out, (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63));
}

std::optional<uint64_t> get_leb(std::string_view in, size_t& pos) {
  uint64_t v = 0;
  for (unsigned i = 0; i < 10; ++i) {
    if (pos >= in.size()) return std::nullopt;
    const auto b = static_cast<uint8_t>(in[pos++]);
    v |= uint64_t{b & 0x7fu} << (7 * i);
    if (!(b & 0x80)) return v;
  }
  return std::nullopt;
}

uint32_t TermMap::id(std::string_view term) {
  if ((terms_.size() + 1) * 4 > slots_.size() * 3) grow_slots();
  const uint64_t h = std::hash<std::string_view>{}(term) >> 32;
  const size_t mask = slots_.size() - 1;
  for (size_t i = static_cast<size_t>(h) & mask;; i = (i + 1) & mask) {
    const uint64_t slot = slots_[i];
    if (slot == 0) {
      const auto n = static_cast<uint32_t>(terms_.size());
      slots_[i] = (h << 32) | (n + 1);
      Term& t = terms_.emplace_back();
      t.name_start = static_cast<uint32_t>(names_.size());
      t.name_len = static_cast<uint32_t>(term.size());
      names_ += term;
      return n;
    }
    if ((slot >> 32) == h) {
      const auto n = static_cast<uint32_t>(slot & 0xffffffffu) - 1;
      if (name(terms_[n]) == term) return n;
    }
  }
}

void TermMap::grow_slots() {
  std::vector<uint64_t> old = std::move(slots_);
  slots_.assign(old.empty() ? 1024 : old.size() * 2, 0);
  const size_t mask = slots_.size() - 1;
  for (uint64_t slot : old) {
    if (slot == 0) continue;
    size_t i = static_cast<size_t>(slot >> 32) & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

void TermMap::close_chunk(uint32_t chunk) {
  for (uint32_t id : touched_) {
    Term& t = terms_[id];
    const size_t before = t.postings.capacity();
    put_leb(t.postings, chunk - t.last_chunk);
    put_leb(t.postings, t.body);
    if (heading_counts_) put_leb(t.postings, t.heading);
    posting_bytes_ += t.postings.capacity() - before;
    t.last_chunk = chunk;
    ++t.count;
    t.body = t.heading = 0;
  }
  touched_.clear();
}

uint32_t add_chunk_terms(TermMap& map, uint32_t chunk, const std::vector<std::string>& heading,
                         const std::vector<std::string>& body) {
  for (const auto& t : body) map.count(map.id(t), false);
  for (const auto& t : heading) map.count(map.id(t), true);
  map.close_chunk(chunk);
  return static_cast<uint32_t>(body.size() + heading.size());
}

std::vector<uint32_t> TermMap::sorted_terms() const {
  std::vector<uint32_t> order(terms_.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  // Terms compare as unsigned bytes (char_traits<char>::compare is memcmp).
  std::sort(order.begin(), order.end(),
            [&](uint32_t a, uint32_t b) { return name(terms_[a]) < name(terms_[b]); });
  return order;
}

void freeze_term_map(TermMap&& map, std::string& image) {
  image.push_back(map.heading_counts_ ? 1 : 0);
  put_leb(image, map.terms_.size());
  for (uint32_t id : map.sorted_terms()) {
    TermMap::Term& t = map.terms_[id];
    put_leb(image, t.name_len);
    image += map.name(t);
    put_leb(image, t.count);
    put_leb(image, t.postings.size());
    image += t.postings;
    std::string().swap(t.postings);
  }
  map = TermMap(map.heading_counts_);
}

void spill_term_run(TermMap&& map, std::string& run) {
  for (uint32_t id : map.sorted_terms()) {
    TermMap::Term& t = map.terms_[id];
    put_leb(run, t.name_len);
    run += map.name(t);
    put_leb(run, t.count);
    put_leb(run, t.last_chunk);
    put_leb(run, t.postings.size());
    run += t.postings;
    std::string().swap(t.postings);
  }
  map = TermMap(map.heading_counts_);
}

std::optional<TermIndex> read_term_section(std::string_view image, size_t& pos) {
  TermIndex index;
  const size_t start = pos;
  const auto flag = get_leb(image, pos);
  const auto count = get_leb(image, pos);
  if (!flag || !count) return std::nullopt;
  index.has_heading_counts = *flag != 0;
  // Each term takes at least three bytes, so the bytes left bound the count worth reserving.
  index.entries.reserve(
      static_cast<size_t>(std::min({*count, kPresizedEntries, (image.size() - pos) / 3})));
  for (uint64_t i = 0; i < *count; ++i) {
    const auto len = get_leb(image, pos);
    if (!len || *len > image.size() - pos) return std::nullopt;
    TermEntry e;
    e.term_start = static_cast<uint32_t>(pos - start);
    e.term_len = static_cast<uint32_t>(*len);
    pos += static_cast<size_t>(*len);
    const auto postings = get_leb(image, pos);
    const auto plen = get_leb(image, pos);
    if (!postings || *postings > UINT32_MAX || !plen || *plen > image.size() - pos)
      return std::nullopt;
    if (pos - start + *plen > UINT32_MAX) return std::nullopt;
    e.postings = static_cast<uint32_t>(*postings);
    e.postings_start = static_cast<uint32_t>(pos - start);
    e.postings_len = static_cast<uint32_t>(*plen);
    pos += static_cast<size_t>(*plen);
    index.entries.push_back(e);
  }
  index.data = image.substr(start, pos - start);
  return index;
}

const TermEntry* find_term(const TermIndex& index, std::string_view term) {
  const auto term_of = [&](const TermEntry& e) {
    return index.data.substr(e.term_start, e.term_len);
  };
  auto it =
      std::lower_bound(index.entries.begin(), index.entries.end(), term,
                       [&](const TermEntry& e, std::string_view t) { return term_of(e) < t; });
  if (it == index.entries.end() || term_of(*it) != term) return nullptr;
  return &*it;
}

void read_postings(const TermIndex& index, std::string_view term, std::vector<Posting>& out) {
  out.clear();
  const TermEntry* e = find_term(index, term);
  if (!e || e->postings_len == 0) return;
  const std::string_view bytes = index.data.substr(e->postings_start, e->postings_len);
  size_t pos = 0;
  uint32_t chunk = 0;
  // A count that cannot be read is 0; decoding goes on after the bytes it took.
  const auto count = [&]() -> uint32_t {
    if (pos >= bytes.size()) return 0;
    return static_cast<uint32_t>(get_leb(bytes, pos).value_or(0));
  };
  while (pos < bytes.size()) {
    const auto delta = get_leb(bytes, pos);
    if (!delta) return;
    chunk += static_cast<uint32_t>(*delta);
    Posting p{chunk, count(), 0};
    if (index.has_heading_counts) p.heading_hits = count();
    out.push_back(p);
  }
}

}  // namespace vx::tools::books
