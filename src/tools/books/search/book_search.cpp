// BM25 ranking over a book's term indexes.
#include "tools/books/search/book_search.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "tools/books/text/tokenize.h"

namespace vx::tools::books {
namespace {

constexpr double kK1 = 1.2;
constexpr double kB = 0.75;
constexpr double kSmallestIdf = 0.000001;
constexpr uint32_t kHeadingWeight = 4;
constexpr double kRareShare = 0.02;
constexpr size_t kMostRareTerms = 8;

using Scores = std::unordered_map<uint32_t, double>;
enum class Mode { All, Any };

void dedupe_terms(std::vector<std::string>& terms) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (auto& t : terms)
    if (seen.insert(t).second) out.push_back(std::move(t));
  terms = std::move(out);
}

Scores score_chunks_bm25(const OpenBook& book, const TermIndex& index,
                         const std::vector<std::string>& terms, Mode mode, bool stem_lengths) {
  const double n = static_cast<double>(book.chunks.size());
  std::unordered_map<uint32_t, std::pair<double, uint64_t>> map;
  std::vector<Posting> postings;
  for (const auto& term : terms) {
    read_postings(index, term, postings);
    if (postings.empty()) {
      if (mode == Mode::All) return {};
      continue;
    }
    const double df = static_cast<double>(postings.size());
    const double idf = std::max(std::log((n - df + 0.5) / (df + 0.5)), kSmallestIdf);
    for (const Posting& p : postings) {
      // A posting past the chunk list cannot come from the same load; it is passed over.
      if (p.chunk >= book.chunks.size()) continue;
      const double tf = p.body_hits + double{kHeadingWeight} * p.heading_hits;
      const BookChunk& c = book.chunks[p.chunk];
      const double len = stem_lengths ? c.stem_terms : c.word_terms;
      const double score =
          (idf * tf * (kK1 + 1)) / (((len * kB) / index.avg_len + (1 - kB)) * kK1 + tf);
      auto& entry = map[p.chunk];
      entry.first += score;
      entry.second += 1;
    }
  }
  Scores out;
  for (const auto& [chunk, entry] : map)
    if (mode == Mode::Any || entry.second == terms.size()) out[chunk] = entry.first;
  return out;
}

std::vector<std::string> pick_rare_terms(const TermIndex& index, size_t n,
                                         const std::vector<std::string>& terms) {
  std::vector<std::pair<uint32_t, std::string>> kept;
  for (const auto& t : terms)
    if (const TermEntry* e = find_term(index, t); e && e->postings > 0)
      kept.emplace_back(e->postings, t);
  std::stable_sort(kept.begin(), kept.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  const double threshold = std::clamp(
      std::floor(static_cast<double>(std::max<size_t>(n, 1)) * kRareShare), 0.0, 4294967295.0);
  std::vector<std::string> rare;
  for (const auto& [count, term] : kept)
    if (count <= threshold) rare.push_back(term);
  if (rare.size() >= 2) {
    if (rare.size() > kMostRareTerms) rare.resize(kMostRareTerms);
    return rare;
  }
  std::vector<std::string> out;
  for (size_t i = 0; i < kept.size() && i < 2; ++i) out.push_back(kept[i].second);
  return out;
}

std::vector<BookHit> rank_hits(const Scores& scores, size_t limit) {
  std::vector<BookHit> hits;
  if (limit == 0) return hits;
  hits.reserve(scores.size());
  for (const auto& [chunk, score] : scores) hits.push_back({score, chunk});
  const auto better = [](const BookHit& a, const BookHit& b) {
    if (const auto o = std::strong_order(a.score, b.score); o != 0) return o > 0;
    return a.chunk < b.chunk;
  };
  if (hits.size() > limit) {
    std::partial_sort(hits.begin(), hits.begin() + static_cast<ptrdiff_t>(limit), hits.end(),
                      better);
    hits.resize(limit);
  } else {
    std::sort(hits.begin(), hits.end(), better);
  }
  return hits;
}

}  // namespace

std::vector<BookHit> books_search_stemmed(const OpenBook& book, std::string_view query,
                                          size_t limit) {
  std::vector<std::string> terms;
  tokenize_text(query, true, terms);
  dedupe_terms(terms);
  if (terms.empty()) return {};
  std::vector<BookHit> hits =
      rank_hits(score_chunks_bm25(book, book.stem, terms, Mode::All, true), limit);
  if (hits.size() >= limit || terms.size() < 2) return hits;
  const auto rare = pick_rare_terms(book.stem, book.chunks.size(), terms);
  if (rare.empty()) return hits;
  const auto second =
      rank_hits(score_chunks_bm25(book, book.stem, rare, Mode::Any, true), hits.size() + limit);
  std::unordered_set<uint32_t> first;
  for (const auto& h : hits) first.insert(h.chunk);
  for (const auto& h : second) {
    if (hits.size() >= limit) break;
    if (!first.contains(h.chunk)) hits.push_back({h.score - kSecondPassOffset, h.chunk});
  }
  return hits;
}

std::vector<BookHit> books_search(const OpenBook& book, std::string_view query, size_t limit) {
  const auto exact = extract_exact_terms(query);
  const auto rare = pick_rare_terms(book.ident, book.chunks.size(), exact);
  std::vector<std::string> words;
  const std::string normal = normalise_query_text(query);
  split_book_words(normal, words);
  dedupe_terms(words);
  Scores scores;
  if (!rare.empty()) scores = score_chunks_bm25(book, book.ident, rare, Mode::Any, false);
  if (!words.empty())
    for (const auto& [chunk, score] : score_chunks_bm25(book, book.word, words, Mode::All, false)) {
      auto [it, fresh] = scores.emplace(chunk, score);
      if (!fresh) it->second = std::max(it->second, score);
    }
  std::vector<BookHit> hits = rank_hits(scores, limit);
  if (rare.empty()) return hits;
  std::vector<const std::string*> maximal;
  bool some_contained = false;
  for (const auto& t : rare) {
    bool inside = false;
    for (const auto& other : rare)
      if (&other != &t && other != t && other.find(t) != std::string::npos) inside = true;
    if (inside) {
      some_contained = true;
    } else {
      maximal.push_back(&t);
    }
  }
  if (!some_contained) return hits;
  std::unordered_set<uint32_t> held;
  std::vector<Posting> postings;
  for (const auto* t : maximal) {
    read_postings(book.ident, *t, postings);
    for (const auto& p : postings) held.insert(p.chunk);
  }
  std::stable_partition(hits.begin(), hits.end(),
                        [&](const BookHit& h) { return held.contains(h.chunk); });
  return hits;
}

std::vector<uint64_t> chunks_of_same_section(const OpenBook& book, size_t chunk) {
  const BookChunk& of = book.chunks[chunk];
  std::vector<uint64_t> out;
  for (size_t i = 0; i < book.chunks.size(); ++i)
    if (book.chunks[i].build_id == of.build_id && book.chunks[i].section_id == of.section_id)
      out.push_back(i);
  std::stable_sort(out.begin(), out.end(), [&](uint64_t a, uint64_t b) {
    return book.chunks[a].ordinal < book.chunks[b].ordinal;
  });
  return out;
}

}  // namespace vx::tools::books
