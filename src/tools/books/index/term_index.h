// The three term indexes of a book (stems, plain words, identifiers): counted per chunk
// while the chunks are read, frozen into sorted, delta-coded sections of the cache image,
// and read back into a compact form that finds a term and decodes its postings on demand.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vx::tools::books {

struct Posting {
  uint32_t chunk = 0;
  uint32_t body_hits = 0;
  uint32_t heading_hits = 0;  // always 0 in the word and ident indexes
  bool operator==(const Posting&) const = default;
};

// The build form: each term's postings in the order its chunks were read.
using TermMap = std::unordered_map<std::string, std::vector<Posting>>;

struct TermEntry {
  uint32_t term_start = 0, term_len = 0, postings = 0, postings_start = 0, postings_len = 0;
};

// The frozen form; only read once made, so it may be shared between threads.
struct TermIndex {
  std::string data;
  std::vector<TermEntry> entries;  // ascending by term bytes
  double avg_len = 1.0;
  bool has_heading_counts = false;
};

// Counts one chunk's terms into `map`; gives the length of both lists together.
uint32_t add_chunk_terms(TermMap& map, uint32_t chunk, const std::vector<std::string>& heading,
                         const std::vector<std::string>& body);

// Appends the map as one section: sorted terms, postings delta-coded.
void freeze_term_map(const TermMap& map, bool has_heading_counts, std::string& image);

// Reads one section at `pos` and moves past it; none when the section is damaged, so the
// whole cache image is built again.
[[nodiscard]] std::optional<TermIndex> read_term_section(std::string_view image, size_t& pos);

[[nodiscard]] const TermEntry* find_term(const TermIndex& index, std::string_view term);
// Clears `out` and fills it with the term's postings in ascending chunk order.
void read_postings(const TermIndex& index, std::string_view term, std::vector<Posting>& out);

// LEB128 numbers of the cache image: at most 10 bytes; none when cut off or longer.
void put_leb(std::string& out, uint64_t v);
[[nodiscard]] std::optional<uint64_t> get_leb(std::string_view in, size_t& pos);

}  // namespace vx::tools::books
