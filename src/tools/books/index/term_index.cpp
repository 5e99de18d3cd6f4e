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

uint32_t add_chunk_terms(TermMap& map, uint32_t chunk, const std::vector<std::string>& heading,
                         const std::vector<std::string>& body) {
  std::unordered_map<std::string_view, std::pair<uint32_t, uint32_t>> counts;
  for (const auto& t : body) ++counts[t].first;
  for (const auto& t : heading) ++counts[t].second;
  for (const auto& [term, c] : counts) map[std::string(term)].push_back({chunk, c.first, c.second});
  return static_cast<uint32_t>(body.size() + heading.size());
}

void freeze_term_map(const TermMap& map, bool has_heading_counts, std::string& image) {
  image.push_back(has_heading_counts ? 1 : 0);
  put_leb(image, map.size());
  std::vector<const TermMap::value_type*> terms;
  terms.reserve(map.size());
  for (const auto& entry : map) terms.push_back(&entry);
  // std::string compares as unsigned bytes (char_traits<char>::compare is memcmp).
  std::sort(terms.begin(), terms.end(), [](auto* a, auto* b) { return a->first < b->first; });
  std::string encoded;
  for (const auto* entry : terms) {
    std::vector<Posting> postings = entry->second;
    std::stable_sort(postings.begin(), postings.end(),
                     [](const Posting& a, const Posting& b) { return a.chunk < b.chunk; });
    encoded.clear();
    uint32_t previous = 0;
    for (const Posting& p : postings) {
      put_leb(encoded, static_cast<uint32_t>(p.chunk - previous));
      previous = p.chunk;
      put_leb(encoded, p.body_hits);
      if (has_heading_counts) put_leb(encoded, p.heading_hits);
    }
    put_leb(image, entry->first.size());
    image += entry->first;
    put_leb(image, postings.size());
    put_leb(image, encoded.size());
    image += encoded;
  }
}

std::optional<TermIndex> read_term_section(std::string_view image, size_t& pos) {
  TermIndex index;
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
    const std::string_view term = image.substr(pos, static_cast<size_t>(*len));
    pos += static_cast<size_t>(*len);
    const auto postings = get_leb(image, pos);
    const auto plen = get_leb(image, pos);
    if (!postings || *postings > UINT32_MAX || !plen || *plen > image.size() - pos)
      return std::nullopt;
    if (index.data.size() + term.size() + *plen > UINT32_MAX) return std::nullopt;
    TermEntry e;
    e.term_start = static_cast<uint32_t>(index.data.size());
    e.term_len = static_cast<uint32_t>(term.size());
    index.data += term;
    e.postings = static_cast<uint32_t>(*postings);
    e.postings_start = static_cast<uint32_t>(index.data.size());
    e.postings_len = static_cast<uint32_t>(*plen);
    index.data += image.substr(pos, static_cast<size_t>(*plen));
    pos += static_cast<size_t>(*plen);
    index.entries.push_back(e);
  }
  return index;
}

const TermEntry* find_term(const TermIndex& index, std::string_view term) {
  const auto term_of = [&](const TermEntry& e) {
    return std::string_view(index.data).substr(e.term_start, e.term_len);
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
  const std::string_view bytes =
      std::string_view(index.data).substr(e->postings_start, e->postings_len);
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
