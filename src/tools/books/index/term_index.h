// The three term indexes of a book (stems, plain words, identifiers): counted per chunk
// while the chunks are read, frozen into sorted, delta-coded sections of the cache image,
// and read back into a compact form that finds a term and decodes its postings on demand.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vx::tools::books {

struct Posting {
  uint32_t chunk = 0;
  uint32_t body_hits = 0;
  uint32_t heading_hits = 0;  // always 0 in the word and ident indexes
  bool operator==(const Posting&) const = default;
};

// The build form: each term's postings already coded as its frozen section keeps them
// (chunk gaps, body hits, heading hits where kept), so a book's terms cost about what they
// cost in the file. Chunks are counted in ascending order.
class TermMap {
 public:
  explicit TermMap(bool heading_counts) : heading_counts_(heading_counts) {}

  // The term's number, given on first sight.
  uint32_t id(std::string_view term);
  // One occurrence in the chunk being counted.
  void count(uint32_t id, bool heading) {
    Term& t = terms_[id];
    if (t.body == 0 && t.heading == 0) touched_.push_back(id);
    ++(heading ? t.heading : t.body);
  }
  // Appends a posting for every term counted since the last close.
  void close_chunk(uint32_t chunk);

  [[nodiscard]] bool heading_counts() const { return heading_counts_; }
  [[nodiscard]] size_t size() const { return terms_.size(); }
  // About the bytes the map holds.
  [[nodiscard]] size_t held() const {
    return posting_bytes_ + names_.capacity() + terms_.capacity() * sizeof(Term) +
           slots_.capacity() * sizeof(uint64_t);
  }

 private:
  friend void freeze_term_map(TermMap&& map, std::string& image);
  friend void spill_term_run(TermMap&& map, std::string& run);
  // The terms' numbers in the order of their bytes.
  [[nodiscard]] std::vector<uint32_t> sorted_terms() const;
  struct Term {
    std::string postings;
    uint32_t name_start = 0, name_len = 0;  // in names_
    uint32_t count = 0, last_chunk = 0, body = 0, heading = 0;
  };
  [[nodiscard]] std::string_view name(const Term& t) const {
    return std::string_view(names_).substr(t.name_start, t.name_len);
  }
  void grow_slots();

  bool heading_counts_;
  // An open-addressed table of the terms: the upper half of a slot is its term's hash, the
  // lower its number plus one (0: free). A book has hundreds of thousands of terms, which a
  // node a term would scatter over the heap.
  std::vector<uint64_t> slots_;
  std::string names_;  // every term's bytes, one after another
  std::vector<Term> terms_;
  std::vector<uint32_t> touched_;
  size_t posting_bytes_ = 0;
};

struct TermEntry {
  uint32_t term_start = 0, term_len = 0, postings = 0, postings_start = 0, postings_len = 0;
};

// The frozen form; only read once made, so it may be shared between threads. Its terms and
// postings are read in place: `data` is its section of the image that holds it (an open
// book's), and the entries' offsets count from the section's start.
struct TermIndex {
  std::string_view data;
  std::vector<TermEntry> entries;  // ascending by term bytes
  double avg_len = 1.0;
  bool has_heading_counts = false;
};

// Counts one chunk's terms into `map`; gives the length of both lists together.
uint32_t add_chunk_terms(TermMap& map, uint32_t chunk, const std::vector<std::string>& heading,
                         const std::vector<std::string>& body);

// Appends the map as one section (sorted terms, postings delta-coded), giving its memory
// back term by term.
void freeze_term_map(TermMap&& map, std::string& image);

// Appends the map as a run of a section spilled before its end (the terms sorted, each with
// its count, its last chunk and its postings, the first gap counted from chunk 0) and
// empties it; merge_term_runs joins the runs into the section freeze_term_map would write.
void spill_term_run(TermMap&& map, std::string& run);

// Reads one section at `pos` and moves past it; none when the section is damaged, so the
// whole cache image is built again. The index views `image`, which must outlive it.
[[nodiscard]] std::optional<TermIndex> read_term_section(std::string_view image, size_t& pos);

[[nodiscard]] const TermEntry* find_term(const TermIndex& index, std::string_view term);
// Clears `out` and fills it with the term's postings in ascending chunk order.
void read_postings(const TermIndex& index, std::string_view term, std::vector<Posting>& out);

// LEB128 numbers of the cache image: at most 10 bytes; none when cut off or longer.
void put_leb(std::string& out, uint64_t v);
[[nodiscard]] std::optional<uint64_t> get_leb(std::string_view in, size_t& pos);
// A text as its length and bytes; a signed number zigzagged into a LEB128 one.
void put_text(std::string& out, std::string_view s);
void put_zig(std::string& out, int64_t v);

}  // namespace vx::tools::books
