// Ranked word search: BM25 over the index's term postings, the same word rules
// as the build, and snippets read from the best files.
#include "tools/index/ranked.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "platform/text/utf8.h"
#include "tools/index/reader.h"
#include "tools/index/scan.h"
#include "tools/index/symbols.h"
#include "tools/index/words.h"
#include "tools/walk.h"

namespace vx::tools::index {
namespace {

constexpr float kK1 = 1.2f;
constexpr float kB = 0.75f;
constexpr size_t kMostTerms = 16;
constexpr size_t kSnippetBytes = 200;

// The query's distinct term keys, and the per-file counting over them.
struct QueryTerms {
  std::vector<uint32_t> keys;
  std::vector<float> idf;
  std::vector<uint32_t> counts;
  std::string scratch;

  int find(uint32_t key) const {
    for (size_t i = 0; i < keys.size(); ++i)
      if (keys[i] == key) return static_cast<int>(i);
    return -1;
  }
  void add_query_term(uint32_t key) {
    if (keys.size() < kMostTerms && find(key) < 0) keys.push_back(key);
  }
  void add_query_token(std::string_view token) {
    if (auto key = word_term_key(token)) add_query_term(*key);
  }
  void add_text_token(std::string_view token, uint32_t weight) {
    auto key = word_term_key(token);
    if (!key) return;
    if (int i = find(*key); i >= 0) counts[static_cast<size_t>(i)] += weight;
  }
  void count_query_terms(std::string_view text, uint32_t weight) {
    for_each_word(text, scratch,
                  [&](std::string_view token, uint64_t) { add_text_token(token, weight); });
  }
};

// Token hash to query-term index (-1: none), so the lines of the result files
// run the term function once per distinct token.
class TokenCache {
 public:
  TokenCache() : hashes_(4096, 0), terms_(4096, -1) {}

  std::optional<int> token_cache_lookup(uint64_t hash) const {
    for (size_t at = home(hash);; at = (at + 1) & (hashes_.size() - 1)) {
      if (hashes_[at] == 0) return std::nullopt;
      if (hashes_[at] == stored(hash)) return terms_[at];
    }
  }
  void insert(uint64_t hash, int term) {
    if ((used_ + 1) * 2 > hashes_.size()) grow();
    place(stored(hash), term);
    ++used_;
  }

 private:
  static uint64_t stored(uint64_t hash) { return hash == 0 ? 1 : hash; }
  size_t home(uint64_t hash) const {
    return static_cast<size_t>((stored(hash) * 0x9E3779B97F4A7C15ull) >> 32) & (hashes_.size() - 1);
  }
  void place(uint64_t hash, int term) {
    size_t at = home(hash);
    while (hashes_[at] != 0) at = (at + 1) & (hashes_.size() - 1);
    hashes_[at] = hash;
    terms_[at] = term;
  }
  void grow() {
    std::vector<uint64_t> hashes = std::move(hashes_);
    std::vector<int> terms = std::move(terms_);
    hashes_.assign(hashes.size() * 2, 0);
    terms_.assign(hashes.size() * 2, -1);
    for (size_t i = 0; i < hashes.size(); ++i)
      if (hashes[i] != 0) place(hashes[i], terms[i]);
  }

  std::vector<uint64_t> hashes_;
  std::vector<int> terms_;
  size_t used_ = 0;
};

uint32_t query_term_mask(std::string_view line, const QueryTerms& terms, TokenCache& cache,
                         std::string& scratch) {
  uint32_t mask = 0;
  for_each_word(line, scratch, [&](std::string_view token, uint64_t hash) {
    std::optional<int> term = cache.token_cache_lookup(hash);
    if (!term) {
      auto key = word_term_key(token);
      term = key ? terms.find(*key) : -1;
      cache.insert(hash, *term);
    }
    if (*term >= 0) mask |= 1u << *term;
  });
  return mask;
}

bool ranks_before(const RankedFile& a, const RankedFile& b) {
  if (a.score != b.score) return a.score > b.score;
  if (a.id != b.id) return a.id < b.id;
  return a.source > b.source;
}

bool in_list(const std::vector<uint32_t>& sorted, uint32_t file) {
  return std::binary_search(sorted.begin(), sorted.end(), file);
}

// Scores the index's files from their postings alone; fills the IDF list.
std::expected<std::vector<RankedFile>, IndexError> index_hit_scores(const CodeIndexFile& index,
                                                                    const ChangeScan& scan,
                                                                    QueryTerms& terms) {
  const std::vector<float>& norms = lookup_norm_table(index, kK1, kB);
  auto n = static_cast<float>(index.counted_files);
  std::vector<float> score(index.files.size(), 0.0f);
  std::vector<uint8_t> matched(index.files.size(), 0);
  for (uint32_t key : terms.keys) {
    auto span = find_term(index, key);
    if (!span) return std::unexpected(span.error());
    std::string bytes;
    if (*span) {
      auto read = read_at(index, index.sections[kTermPostings].first + (*span)->start,
                          (*span)->end - (*span)->start);
      if (!read) return std::unexpected(read.error());
      bytes = std::move(*read);
    }
    auto df = static_cast<float>(std::count_if(bytes.begin(), bytes.end(), [](char c) {
      return (static_cast<unsigned char>(c) & 0x80) == 0;
    }));
    float idf = std::max(0.0f, std::log((n - df + 0.5f) / (df + 0.5f) + 1.0f));
    terms.idf.push_back(idf);
    VarintReader reader(bytes);
    uint64_t sum = 0, v = 0;
    while (reader.next(v)) {
      uint64_t step = v >> 3;
      sum = sum > std::numeric_limits<uint64_t>::max() - step ? std::numeric_limits<uint64_t>::max()
                                                              : sum + step;
      if (sum == 0 || sum - 1 > std::numeric_limits<uint32_t>::max()) break;
      uint64_t f = sum - 1;
      if (f >= index.files.size()) continue;
      float t = tf_value(static_cast<uint8_t>(v & 7));
      score[f] += idf * t * (kK1 + 1) / (norms[f] + t);
      if (matched[f] < std::numeric_limits<uint8_t>::max()) ++matched[f];
    }
  }
  std::vector<RankedFile> out;
  auto count = static_cast<float>(terms.keys.size());
  for (uint32_t f = 0; f < index.files.size(); ++f) {
    if (matched[f] == 0 || in_list(scan.changed, f) || in_list(scan.removed, f)) continue;
    out.push_back({0, 0, static_cast<float>(matched[f]) * score[f] / count, f});
  }
  return out;
}

// A changed or added file scored from its current content; none when it
// cannot be read or holds no query term.
std::optional<float> score_fresh_file(const CodeIndexFile& index, const std::string& root,
                                      std::string_view path, QueryTerms& terms,
                                      std::string& content) {
  if (!read_source_file(root + "/" + std::string(path), content)) return std::nullopt;
  terms.counts.assign(terms.keys.size(), 0);
  terms.count_query_terms(content, kContentWeight);
  terms.count_query_terms(std::string_view(content).substr(0, leading_comment_block(content)),
                          kLeadingCommentWeight);
  terms.count_query_terms(path, kPathWeight);
  std::vector<std::string> names;
  for_each_symbol(language_of_path(path), content,
                  [&](uint64_t, SymbolHit hit) { names.emplace_back(hit.name); });
  for (const std::string& name : names) terms.count_query_terms(name, kSymbolNameWeight);
  float dl = static_cast<float>(content.size()), sum = 0;
  size_t m = 0;
  for (size_t i = 0; i < terms.keys.size(); ++i) {
    if (terms.counts[i] == 0) continue;
    float t = tf_value(tf_code(terms.counts[i]));
    sum +=
        t * (kK1 + 1) / (kK1 * (1 - kB + kB * dl / index.average_text_length) + t) * terms.idf[i];
    ++m;
  }
  if (m == 0) return std::nullopt;
  return sum * static_cast<float>(m) / static_cast<float>(terms.keys.size());
}

// Up to `most` snippet lines of one file, in line order.
void file_snippets(std::string_view path, std::string_view content, size_t most,
                   const QueryTerms& terms, TokenCache& cache, std::vector<WordHit>& hits) {
  struct Candidate {
    float score;
    uint32_t line;
    std::string_view text;
  };
  std::vector<Candidate> lines;
  std::string scratch;
  LanguageCode language = language_of_path(path);
  uint32_t number = 0;
  for (size_t at = 0; at < content.size();) {
    size_t nl = content.find('\n', at);
    size_t end = nl == std::string_view::npos ? content.size() : nl;
    std::string_view line = content.substr(at, end - at);
    ++number;
    at = end + 1;
    if (line.size() > kMaxSymbolLine) continue;
    uint32_t mask = query_term_mask(line, terms, cache, scratch);
    if (mask == 0) continue;
    float score = 0;
    for (size_t i = 0; i < terms.idf.size(); ++i)
      if (mask & (1u << i)) score += terms.idf[i];
    if (auto def = extract_symbols(language, line);
        def && query_term_mask(def->name, terms, cache, scratch) != 0)
      score *= 2;
    lines.push_back({score, number, line});
  }
  std::stable_sort(lines.begin(), lines.end(), [](const Candidate& a, const Candidate& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.line < b.line;
  });
  if (lines.size() > most) lines.resize(most);
  std::sort(lines.begin(), lines.end(),
            [](const Candidate& a, const Candidate& b) { return a.line < b.line; });
  if (lines.empty()) lines.push_back({0, 1, content.substr(0, content.find('\n'))});
  for (const Candidate& c : lines)
    hits.push_back({std::string(path), c.line, snippet_text(c.text)});
}

}  // namespace

std::string snippet_text(std::string_view line) {
  constexpr std::string_view kBlank = " \t\n\f\r";
  size_t b = line.find_first_not_of(kBlank);
  if (b == std::string_view::npos) return {};
  line = line.substr(b, line.find_last_not_of(kBlank) - b + 1);
  std::string text;
  platform::append_utf8_lossy(text, line);
  if (text.size() > kSnippetBytes) {
    text = std::string(platform::cut_at_char_boundary(text, kSnippetBytes));
    text += "…";
  }
  return text;
}

bool is_test_path(std::string_view path) {
  static constexpr std::string_view kDirs[] = {
      "test",     "tests",    "spec",      "specs",       "mocks",
      "bench",    "benches",  "vendor",    "example",     "examples",
      "testdata", "fixtures", "__tests__", "third_party", "node_modules"};
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.starts_with("test_") || name.find("_test.") != std::string_view::npos ||
      name.find(".test.") != std::string_view::npos ||
      name.find(".spec.") != std::string_view::npos ||
      name.find("_spec.") != std::string_view::npos)
    return true;
  if (slash == std::string_view::npos) return false;
  std::string_view dirs = path.substr(0, slash);
  for (size_t at = 0; at <= dirs.size();) {
    size_t end = std::min(dirs.find('/', at), dirs.size());
    std::string_view part = dirs.substr(at, end - at);
    if (std::find(std::begin(kDirs), std::end(kDirs), part) != std::end(kDirs)) return true;
    at = end + 1;
  }
  return false;
}

std::expected<WordResult, IndexError> index_query(const CodeIndexFile& index,
                                                  const ChangeScan& scan, const std::string& root,
                                                  std::string_view query, uint64_t limit) {
  QueryTerms terms;
  for_each_word(query, terms.scratch,
                [&](std::string_view token, uint64_t) { terms.add_query_token(token); });
  WordResult result;
  if (terms.keys.empty() || limit == 0) return result;

  auto scored = index_hit_scores(index, scan, terms);
  if (!scored) return std::unexpected(scored.error());
  std::vector<RankedFile> ranked = std::move(*scored);
  std::string content;
  for (uint32_t f : scan.changed) {
    if (f >= index.files.size()) continue;
    if (auto s = score_fresh_file(index, root, index.path(f), terms, content))
      ranked.push_back({0, 0, *s, f});
  }
  for (size_t i = 0; i < scan.added.size(); ++i)
    if (auto s = score_fresh_file(index, root, scan.added[i], terms, content))
      ranked.push_back({1, static_cast<uint32_t>(i), *s, find_index_path(index, scan.added[i])});

  uint64_t keep = limit > std::numeric_limits<uint64_t>::max() / 4
                      ? std::numeric_limits<uint64_t>::max()
                      : std::max<uint64_t>(16, 4 * limit);
  uint64_t total = ranked.size();
  if (ranked.size() > keep) {
    std::nth_element(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(keep),
                     ranked.end(), ranks_before);
    ranked.resize(keep);
  }
  auto path_of = [&](const RankedFile& r) -> std::string_view {
    return r.source == 0 ? index.path(r.id) : std::string_view(scan.added[r.added]);
  };
  for (RankedFile& r : ranked)
    if (r.source == 0 && is_test_path(path_of(r))) r.score /= 2;
  std::sort(ranked.begin(), ranked.end(), ranks_before);
  uint64_t shown = std::min<uint64_t>(limit, ranked.size());
  result.more = total - shown;

  TokenCache cache;
  for (uint64_t i = 0; i < shown; ++i) {
    if (result.hits.size() >= limit) {
      ++result.more;
      continue;
    }
    std::string_view path = path_of(ranked[i]);
    if (!read_source_file(root + "/" + std::string(path), content)) content.clear();
    size_t most = static_cast<size_t>(std::min<uint64_t>(2, limit - result.hits.size()));
    file_snippets(path, content, most, terms, cache, result.hits);
  }
  return result;
}

}  // namespace vx::tools::index
