// The symbol lookup: modes in turn, fresh reads of files changed since the
// build, the ranking of definitions, their line texts and the uses.
#include "tools/index/symbol_lookup.h"

#include <algorithm>
#include <tuple>
#include <variant>
#include <vector>

#include "platform/text/unicode_space.h"
#include "tools/glob.h"
#include "tools/index/query.h"
#include "tools/index/ranked.h"
#include "tools/index/reader.h"
#include "tools/index/scan.h"
#include "tools/index/symbols.h"
#include "tools/walk.h"

namespace vx::tools::index {
namespace {

struct Found {
  std::string path;
  uint32_t line = 0;
  uint32_t position = 0;  // in the file table, or where an added file would go
  bool in_table = true;
  bool fresh = false;  // changed or added since the build
  bool defines_owner = false;
  uint8_t kind = 0;
  size_t order = 0;
};

bool in_list(const std::vector<uint32_t>& sorted, uint32_t file) {
  return std::binary_search(sorted.begin(), sorted.end(), file);
}

// The wanted name and its owner: `Type::name`, `Type.name` and `a.Type.name`
// want `name` owned by `Type`.
std::pair<std::string_view, std::string_view> split_owner(std::string_view name) {
  std::vector<std::string_view> pieces;
  for (size_t at = 0; at <= name.size();) {
    size_t end = std::min(name.find_first_of(":.", at), name.size());
    if (end > at) pieces.push_back(name.substr(at, end - at));
    at = end + 1;
  }
  if (pieces.empty()) return {{}, {}};
  return {pieces.back(), pieces.size() > 1 ? pieces[pieces.size() - 2] : std::string_view()};
}

// The definitions of a file read afresh that match `wanted` in `mode`.
void fresh_definitions(const std::string& root, std::string_view path, SymbolMatchMode mode,
                       std::string_view wanted, Found base, std::string& content,
                       std::vector<Found>& out) {
  LanguageCode language = language_of_path(path);
  if (language == LanguageCode::None || !read_source_file(root + "/" + std::string(path), content))
    return;
  for_each_symbol(language, content, [&](uint64_t line, SymbolHit hit) {
    if (!symbol_name_matches(mode, hit.name, wanted)) return;
    Found f = base;
    f.line = static_cast<uint32_t>(line);
    f.kind = static_cast<uint8_t>(hit.kind);
    out.push_back(std::move(f));
  });
}

std::expected<std::vector<Found>, std::string> definitions_in_mode(
    const CodeIndexFile& index, const ChangeScan& scan, const std::string& root,
    SymbolMatchMode mode, std::string_view wanted, const std::vector<uint32_t>& owner_files) {
  std::vector<Found> out;
  auto hits = read_index_symbols(index, wanted, mode);
  if (!hits) return std::unexpected("the code index could not be read: " + hits.error().message);
  for (const IndexSymbolHit& h : *hits) {
    if (in_list(scan.changed, h.file) || in_list(scan.removed, h.file)) continue;
    out.push_back({std::string(index.path(h.file)), h.line, h.file, true, false,
                   in_list(owner_files, h.file), h.kind, 0});
  }
  std::string content;
  for (uint32_t file : scan.changed)
    if (file < index.files.size())
      fresh_definitions(
          root, index.path(file), mode, wanted,
          {std::string(index.path(file)), 0, file, true, true, in_list(owner_files, file), 0, 0},
          content, out);
  for (const std::string& path : scan.added)
    fresh_definitions(root, path, mode, wanted,
                      {path, 0, find_index_path(index, path), false, true, false, 0, 0}, content,
                      out);
  for (size_t i = 0; i < out.size(); ++i) out[i].order = i;
  return out;
}

void rank_definitions(std::vector<Found>& found, bool has_owner) {
  auto key = [&](const Found& f) {
    return std::make_tuple(has_owner && !f.defines_owner,
                           f.kind == static_cast<uint8_t>(SymbolKind::Impl), is_test_path(f.path),
                           !f.fresh, f.position, f.in_table, f.line, f.order);
  };
  std::sort(found.begin(), found.end(),
            [&](const Found& a, const Found& b) { return key(a) < key(b); });
}

// The line texts of the kept definitions, each file read once per run.
void fill_texts(const std::string& root, const std::vector<Found>& kept, SymbolAnswer& answer) {
  std::string content, loaded;
  bool readable = false;
  for (size_t i = 0; i < kept.size(); ++i) {
    const Found& f = kept[i];
    if (i == 0 || loaded != f.path) {
      loaded = f.path;
      readable = read_source_file(root + "/" + f.path, content);
    }
    std::string_view line;
    if (readable) {
      std::string_view rest = content;
      for (uint32_t n = 1; n < f.line && !rest.empty(); ++n) {
        size_t nl = rest.find('\n');
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
      }
      line = rest.substr(0, rest.find('\n'));
    }
    answer.definitions.push_back({f.path, f.line, snippet_text(line)});
  }
}

// Whole-word uses of `wanted`, through the index when it can answer.
std::vector<SearchMatch> find_uses(const CodeIndexFile& index, const ChangeScan& scan,
                                   const std::string& root, std::string_view wanted, uint64_t limit,
                                   const std::vector<SymbolDefinition>& definitions) {
  std::vector<SearchMatch> uses;
  if (wanted.empty() || !is_plain_literal(wanted)) return uses;
  SearchOptions options;
  options.limit = std::max<uint64_t>(limit > UINT64_MAX / 8 ? UINT64_MAX : 8 * limit, 200);
  SearchScope scope{root, "", 0, static_cast<uint32_t>(index.files.size())};
  QueryOutcome outcome = query_code_index(index, scan, scope, wanted, options);
  std::optional<SearchResult> result;
  if (auto* r = std::get_if<SearchResult>(&outcome)) {
    result = std::move(*r);
  } else if (std::holds_alternative<CannotAnswer>(outcome)) {
    if (auto walked = search_parallel(root, wanted, options)) result = std::move(*walked);
  }
  if (!result) return uses;
  for (SearchMatch& m : result->matches) {
    if (uses.size() >= limit) break;
    if (!contains_word(m.text, wanted)) continue;
    bool listed = std::any_of(
        definitions.begin(), definitions.end(),
        [&](const SymbolDefinition& d) { return d.path == m.path && d.line == m.line; });
    if (!listed) uses.push_back(std::move(m));
  }
  return uses;
}

std::expected<SymbolAnswer, std::string> words_answer(const CodeIndexFile& index,
                                                      const ChangeScan& scan,
                                                      const std::string& root,
                                                      std::string_view name, uint64_t limit) {
  auto words = index_query(index, scan, root, name, limit);
  if (!words) return std::unexpected("the code index could not be read: " + words.error().message);
  SymbolAnswer answer;
  answer.mode = SymbolAnswer::Mode::Words;
  answer.more = words->more;
  for (WordHit& h : words->hits)
    answer.definitions.push_back({std::move(h.path), h.line, std::move(h.snippet)});
  return answer;
}

}  // namespace

std::expected<SymbolAnswer, std::string> lookup_symbol(const CodeIndexFile& index,
                                                       const ChangeScan& scan,
                                                       const std::string& root,
                                                       std::string_view name, bool refs,
                                                       uint64_t limit) {
  if (platform::contains_unicode_space(name)) return words_answer(index, scan, root, name, limit);
  auto [wanted, owner] = split_owner(name);
  std::vector<uint32_t> owner_files;
  if (!owner.empty()) {
    auto hits = read_index_symbols(index, owner, SymbolMatchMode::Exact);
    if (!hits) return std::unexpected("the code index could not be read: " + hits.error().message);
    for (const IndexSymbolHit& h : *hits) owner_files.push_back(h.file);
    std::sort(owner_files.begin(), owner_files.end());
    owner_files.erase(std::unique(owner_files.begin(), owner_files.end()), owner_files.end());
  }
  static constexpr std::pair<SymbolMatchMode, SymbolAnswer::Mode> kModes[] = {
      {SymbolMatchMode::Exact, SymbolAnswer::Mode::Exact},
      {SymbolMatchMode::Prefix, SymbolAnswer::Mode::Start},
      {SymbolMatchMode::Fuzzy, SymbolAnswer::Mode::Part}};
  std::vector<Found> found;
  SymbolAnswer answer;
  for (auto [mode, shown] : kModes) {
    if (wanted.empty() || (mode == SymbolMatchMode::Fuzzy && wanted.size() <= 2)) break;
    auto got = definitions_in_mode(index, scan, root, mode, wanted, owner_files);
    if (!got) return std::unexpected(got.error());
    found = std::move(*got);
    answer.mode = shown;
    if (!found.empty()) break;
  }
  if (found.empty()) return words_answer(index, scan, root, name, limit);
  rank_definitions(found, !owner.empty());
  if (found.size() > limit) {
    answer.more = found.size() - limit;
    found.resize(limit);
  }
  fill_texts(root, found, answer);
  if (refs) answer.uses = find_uses(index, scan, root, wanted, limit, answer.definitions);
  return answer;
}

}  // namespace vx::tools::index
