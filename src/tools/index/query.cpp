// The grep search through the trigram postings and the find listing of the
// index's files; both keep the walk's path order and its count of files.
#include "tools/index/query.h"

#include <algorithm>

#include "tools/index/reader.h"
#include "tools/index/scan.h"
#include "tools/walk.h"

namespace vx::tools::index {
namespace {

using Files = std::vector<uint32_t>;

// Candidates a reading thread takes at a time.
constexpr size_t kReadBatch = 16;
using Answer = std::expected<std::optional<Files>, IndexError>;

Files intersect(const Files& a, const Files& b) {
  Files out;
  std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

// A literal narrows the files when it has a trigram that the fold of keys
// matches the way the search does.
bool literal_narrows(std::string_view literal, bool ignore_case) {
  if (literal.size() <= 2) return false;
  if (ignore_case)
    for (unsigned char c : literal)
      if (c >= 0x80) return false;
  return true;
}

Answer literal_postings(const CodeIndexFile& index, std::string_view literal, bool ignore_case) {
  if (!literal_narrows(literal, ignore_case)) return std::nullopt;
  std::vector<uint32_t> keys;
  auto* p = reinterpret_cast<const unsigned char*>(literal.data());
  for (size_t i = 0; i + 2 < literal.size(); ++i)
    keys.push_back(gram_key(p[i], p[i + 1], p[i + 2]));
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::vector<PostingSpan> spans;
  for (uint32_t key : keys) {
    auto span = find_gram(index, key);
    if (!span) return std::unexpected(span.error());
    if (!*span) return Files{};
    spans.push_back(**span);
  }
  std::sort(spans.begin(), spans.end(), [](const PostingSpan& a, const PostingSpan& b) {
    return a.end - a.start < b.end - b.start;
  });
  if (spans.size() > 12) spans.resize(12);
  Files set;
  for (size_t i = 0; i < spans.size(); ++i) {
    auto files = read_gram_files(index, spans[i]);
    if (!files) return std::unexpected(files.error());
    set = i == 0 ? std::move(*files) : intersect(set, *files);
    if (set.empty()) break;
  }
  return set;
}

bool sorted_contains(const std::vector<uint32_t>& list, uint32_t v) {
  return std::binary_search(list.begin(), list.end(), v);
}

std::string_view below(std::string_view path, const std::string& prefix) {
  return path.substr(std::min(path.size(), prefix.size()));
}

}  // namespace

bool plan_narrows(const LiteralPlan& plan, bool ignore_case) {
  switch (plan.kind) {
    case LiteralPlan::Kind::Any:
      return false;
    case LiteralPlan::Kind::Literal:
      return literal_narrows(plan.literal, ignore_case);
    case LiteralPlan::Kind::All:
      return std::any_of(plan.children.begin(), plan.children.end(),
                         [&](const LiteralPlan& c) { return plan_narrows(c, ignore_case); });
    case LiteralPlan::Kind::AnyOf:
      return std::all_of(plan.children.begin(), plan.children.end(),
                         [&](const LiteralPlan& c) { return plan_narrows(c, ignore_case); });
  }
  return false;
}

std::expected<std::optional<std::vector<uint32_t>>, IndexError> read_gram_postings(
    const CodeIndexFile& index, const LiteralPlan& plan, bool ignore_case) {
  switch (plan.kind) {
    case LiteralPlan::Kind::Any:
      return std::nullopt;
    case LiteralPlan::Kind::Literal:
      return literal_postings(index, plan.literal, ignore_case);
    case LiteralPlan::Kind::All: {
      std::optional<Files> set;
      for (const LiteralPlan& child : plan.children) {
        auto got = read_gram_postings(index, child, ignore_case);
        if (!got) return got;
        if (!*got) continue;
        set = set ? intersect(*set, **got) : std::move(**got);
        if (set->empty()) break;
      }
      return set;
    }
    case LiteralPlan::Kind::AnyOf: {
      Files set;
      for (const LiteralPlan& child : plan.children) {
        auto got = read_gram_postings(index, child, ignore_case);
        if (!got || !*got) return got;
        Files merged;
        std::set_union(set.begin(), set.end(), (*got)->begin(), (*got)->end(),
                       std::back_inserter(merged));
        set = std::move(merged);
      }
      return set;
    }
  }
  return std::nullopt;
}

QueryOutcome query_code_index(const CodeIndexFile& index, const ChangeScan& scan,
                              const SearchScope& scope, std::string_view pattern,
                              const SearchOptions& options, unsigned workers) {
  auto postings = read_gram_postings(index, compile_search_pattern(pattern), options.ignore_case);
  if (!postings || !*postings) return CannotAnswer{};
  // One matcher for both routes: the walk's, with the engine's own case folding.
  auto matcher = Matcher::build(pattern, options.ignore_case);
  if (!matcher) return PatternError{matcher.error()};

  struct Candidate {
    uint32_t position;
    bool added;
    uint32_t which;
  };
  std::vector<uint32_t> numbers = std::move(**postings);
  numbers.insert(numbers.end(), scan.changed.begin(), scan.changed.end());
  // The build held no trigrams for a file past the size bound: it is read,
  // as the walk reads it, rather than counted as a file without the pattern.
  numbers.insert(numbers.end(), index.large_files.begin(), index.large_files.end());
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  std::vector<Candidate> candidates;
  for (size_t i = 0; i < scan.added.size(); ++i)
    if (std::string_view(scan.added[i]).starts_with(scope.prefix))
      candidates.push_back({find_index_path(index, scan.added[i]), true, static_cast<uint32_t>(i)});
  for (uint32_t n : numbers)
    if (n >= scope.start && n < scope.end && !sorted_contains(scan.removed, n))
      candidates.push_back({n, false, n});
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) {
                     if (a.position != b.position) return a.position < b.position;
                     return a.added && !b.added;
                   });

  // The candidates are read by a few threads in batches; their matches are
  // joined here in candidate order, counting the files between them as the
  // walk would have.
  auto path_of = [&](const Candidate& c) {
    return c.added ? std::string_view(scan.added[c.which]) : index.path(c.which);
  };
  std::vector<OrderedSearch::File> reads;
  std::vector<bool> wanted(candidates.size());
  for (size_t i = 0; i < candidates.size(); ++i) {
    std::string_view path = path_of(candidates[i]);
    std::string_view rel = below(path, scope.prefix);
    wanted[i] = glob_matches_path(options.glob, rel);
    if (wanted[i]) reads.push_back({scope.root + "/" + std::string(path), std::string(rel)});
  }
  if (workers == 0) workers = OrderedSearch::default_threads(reads.size(), kReadBatch);
  OrderedSearch search(pattern, options.ignore_case, std::max(options.limit, options.limit + 1),
                       workers - 1, options.as_lines, options.cancel);
  for (size_t at = 0; at < reads.size(); at += kReadBatch) {
    size_t to = std::min(reads.size(), at + kReadBatch);
    search.publish({std::make_move_iterator(reads.begin() + static_cast<long>(at)),
                    std::make_move_iterator(reads.begin() + static_cast<long>(to))});
  }
  search.finish();

  SearchResult result;
  uint32_t bound = scope.start;
  auto count_up_to = [&](uint32_t to) {
    for (uint32_t i = bound; i < to && i < index.files.size(); ++i)
      if (index.files[i].status == 1 && !sorted_contains(scan.removed, i) &&
          glob_matches_path(options.glob, below(index.path(i), scope.prefix)))
        ++result.files;
    bound = std::max(bound, to);
  };
  auto& batches = search.batches();
  search.reserve_join(result, options.limit);
  size_t read = 0;
  for (size_t i = 0; i < candidates.size(); ++i) {
    const Candidate& c = candidates[i];
    count_up_to(c.position);
    if (!c.added) bound = std::max(bound, c.which + 1);
    if (!wanted[i]) continue;
    OrderedSearch::Batch& batch = *batches[read / kReadBatch];
    size_t file = read % kReadBatch;
    ++read;
    // A file left unread lies past more matches than the limit.
    if (file >= batch.ends.size()) {
      result.limit_hit = true;
      return result;
    }
    if (batch.ends[file] == OrderedSearch::kUnread) continue;
    ++result.files;
    size_t from = 0;
    for (size_t k = file; k-- > 0;)
      if (batch.ends[k] != OrderedSearch::kUnread) {
        from = batch.ends[k];
        break;
      }
    if (!batch.take(result, from, batch.ends[file], options.limit)) return result;
  }
  count_up_to(scope.end);
  return result;
}

IndexFileList list_index_files(const CodeIndexFile& index, const ChangeScan& scan,
                               const SearchScope& scope, const std::optional<std::string>& glob,
                               uint64_t limit) {
  IndexFileList out;
  std::vector<std::string_view> added;
  for (const std::string& a : scan.added)
    if (std::string_view(a).starts_with(scope.prefix)) added.push_back(a);
  size_t next_added = 0;
  auto offer = [&](std::string_view path) {
    ++out.looked;
    std::string_view rel = below(path, scope.prefix);
    if (!glob_matches_path(glob, rel)) return true;
    if (out.paths.size() >= limit) {
      out.limit_hit = true;
      return false;
    }
    out.paths.emplace_back(rel);
    return true;
  };
  for (uint32_t i = scope.start; i < scope.end; ++i) {
    if (sorted_contains(scan.removed, i)) continue;
    std::string_view path = index.path(i);
    while (next_added < added.size() && compare_index_paths(added[next_added], path) < 0)
      if (!offer(added[next_added++])) return out;
    if (!offer(path)) return out;
  }
  while (next_added < added.size())
    if (!offer(added[next_added++])) return out;
  return out;
}

}  // namespace vx::tools::index

#include <fmt/format.h>
#include <sys/stat.h>

#include "platform/text/utf8.h"
#include "tools/index/symbols.h"

namespace vx::tools::index {
namespace {

char fold(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

}  // namespace

bool symbol_name_matches(SymbolMatchMode mode, std::string_view name, std::string_view query) {
  switch (mode) {
    case SymbolMatchMode::Exact:
      return name == query;
    case SymbolMatchMode::Prefix:
      return name.starts_with(query);
    case SymbolMatchMode::Fuzzy:
      break;
    default:
      return false;
  }
  bool plain = query.find_first_of("-_") != std::string_view::npos;
  for (size_t start = 0; start < name.size(); ++start) {
    size_t n = start, q = 0;
    while (q < query.size() && n < name.size()) {
      if (!plain && n > start && (name[n] == '_' || name[n] == '-')) {
        ++n;
        continue;
      }
      if (fold(name[n]) != fold(query[q])) break;
      ++n;
      ++q;
    }
    if (q == query.size()) return true;
  }
  return false;
}

std::expected<std::vector<IndexSymbolHit>, IndexError> read_index_symbols(
    const CodeIndexFile& index, std::string_view query, SymbolMatchMode mode) {
  constexpr size_t kMostHits = 4096;
  std::vector<IndexSymbolHit> hits;
  auto keep = [&](const SymbolEntry& e) {
    hits.push_back({e.file, e.line, e.kind});
    return hits.size() < kMostHits;
  };
  if (mode == SymbolMatchMode::Fuzzy) {
    auto all = read_all_symbols(index);
    if (!all) return std::unexpected(all.error());
    for (const SymbolEntry& e : *all)
      if (symbol_name_matches(mode, e.name, query) && !keep(e)) break;
    return hits;
  }
  auto r = scan_symbols(index, query, mode == SymbolMatchMode::Prefix, keep);
  if (!r) return std::unexpected(r.error());
  return hits;
}

void outline_text(uint8_t language, std::string_view content, std::string_view indent,
                  std::string& out) {
  auto code = static_cast<LanguageCode>(language);
  std::vector<std::string_view> lines;
  for_each_symbol(code, content, [&](uint64_t number, SymbolHit hit) {
    // The hit's name lies inside its line: find that line's bounds.
    size_t at = static_cast<size_t>(hit.name.data() - content.data());
    size_t begin = content.rfind('\n', at);
    begin = begin == std::string_view::npos ? 0 : begin + 1;
    size_t end = content.find('\n', at);
    std::string_view line =
        content.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
    while (!line.empty() &&
           std::string_view(" \t\n\f\r").find(line.back()) != std::string_view::npos)
      line.remove_suffix(1);
    std::string text;
    platform::append_utf8_lossy(text, line);
    if (text.size() > 200) {
      text = std::string(platform::cut_at_char_boundary(text, 200));
      text += "…";
    }
    out += fmt::format("{}{}: {}\n", indent, number, text);
  });
}

std::expected<std::string, std::string> outline_files(const std::string& path, uint64_t budget) {
  struct stat st {};
  std::string buffer, out;
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    uint64_t left_out = 0;
    ProjectWalk walk = load_git_excludes(path, true);
    while (auto f = next_walked_file(walk)) {
      LanguageCode code = language_of_path(f->relative_path);
      if (code == LanguageCode::None || !read_source_file(f->full_path, buffer)) continue;
      if (out.size() > budget) {
        ++left_out;
        continue;
      }
      size_t mark = out.size();
      out += f->relative_path + "\n";
      size_t after_path = out.size();
      outline_text(static_cast<uint8_t>(code), buffer, "  ", out);
      if (out.size() == after_path) out.resize(mark);
    }
    if (left_out > 0)
      out += fmt::format("… {} more files: outline a subdirectory or a file\n", left_out);
    return out;
  }
  LanguageCode code = language_of_path(path);
  if (code == LanguageCode::None)
    return std::unexpected("no outline for this kind of file: read it");
  if (!read_source_file(path, buffer)) return std::unexpected("the file could not be read as text");
  outline_text(static_cast<uint8_t>(code), buffer, "", out);
  return out;
}

}  // namespace vx::tools::index
