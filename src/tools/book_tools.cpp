// book_search and book_read.
#include "tools/book_tools.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "json/jsonw.h"
#include "platform/text/unicode_space.h"
#include "tools/args.h"
#include "tools/books/index/book_cache.h"

namespace vx::tools {
namespace {

using Book = BookService::Book;

constexpr size_t kAnswerChars = 16000;
const char* kNoBook =
    "no book is on for this project: the person turns books on in F3 → Books (or /books)";

size_t chars(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// The byte position of character `n` (the end when the text is shorter).
size_t char_pos(std::string_view s, size_t n) {
  size_t i = 0;
  for (; i < s.size() && n > 0; --n) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  }
  return i;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::optional<size_t> find_chunk(const Book& b, std::string_view source) {
  for (size_t i = 0; i < b.chunks.size(); ++i)
    if (b.chunks[i].source_id == source) return i;
  return std::nullopt;
}

std::string chunk_text_or_empty(BookService& books, const Book& b, size_t c) {
  auto t = books.read_book_chunk(b, c);
  return t ? *t : std::string();
}

core::ToolOutput read_online(BookService& books, std::string_view source, std::string_view scope) {
  auto on = books.books_on_for_project();
  if (std::none_of(on.begin(), on.end(),
                   [](const std::string& n) { return n.starts_with("web-"); }))
    return core::ToolOutput::error(kNoBook);
  std::string_view id = source;
  std::optional<std::string_view> cont;
  if (size_t mark = source.find("::cont::"); mark != std::string_view::npos) {
    id = source.substr(0, mark);
    cont = source.substr(mark + 8);
  }
  auto endpoint = books.library_endpoint();
  if (!endpoint) return core::ToolOutput::error(endpoint.error());
  auto read = books.read_online_source(*endpoint, id, cont, scope);
  if (!read) return core::ToolOutput::error(read.error());
  std::string header = fmt::format("web:{} · {}", id, scope);
  if (!read->title.empty()) header += " › " + read->title;
  header = first_chars(header, 1000) + "\n";
  std::string note = read->next
                         ? fmt::format("\n[goes on: book_read id `web:{}::cont::{}` scope {}]", id,
                                       *read->next, scope)
                         : "";
  size_t used = chars(header) + chars(note);
  size_t budget = used >= kAnswerChars ? 1 : kAnswerChars - used;
  std::string body = chars(read->text) <= budget
                         ? read->text
                         : first_chars(read->text, budget) + "\n[cut here: read a narrower scope]";
  return core::ToolOutput::ok(header + body + note);
}

}  // namespace

std::string first_chars(std::string_view s, size_t n) {
  return std::string(s.substr(0, char_pos(s, n)));
}

std::vector<size_t> chunks_of_same_section(const Book& b, size_t chunk) {
  std::vector<size_t> out;
  const auto& c = b.chunks[chunk];
  for (size_t i = 0; i < b.chunks.size(); ++i)
    if (b.chunks[i].document_key == c.document_key && b.chunks[i].section_key == c.section_key)
      out.push_back(i);
  std::stable_sort(out.begin(), out.end(),
                   [&](size_t x, size_t y) { return b.chunks[x].ordinal < b.chunks[y].ordinal; });
  return out;
}

std::optional<std::pair<std::string, std::string>> parse_online_hit_line(std::string_view line) {
  if (!line.starts_with("S")) return std::nullopt;
  size_t i = 1;
  while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) ++i;
  if (i == 1 || !line.substr(i).starts_with(" source_id=")) return std::nullopt;
  std::string_view rest = line.substr(i + 11);
  size_t dot = rest.find(" · ");
  if (dot == std::string_view::npos) return std::pair{std::string(rest), std::string()};
  return std::pair{std::string(rest.substr(0, dot)),
                   std::string(rest.substr(dot + std::string_view(" · ").size()))};
}

core::ToolOutput tool_book_read(BookService& books, std::string_view id, std::string_view scope,
                                int64_t offset_in) {
  size_t colon = id.find(':');
  if (colon == std::string_view::npos)
    return core::ToolOutput::error("an id is `book:source_id`, as book_search gives it");
  std::string book_name(id.substr(0, colon));
  std::string_view source = id.substr(colon + 1);
  if (book_name == "web") return read_online(books, source, scope);
  auto on = books.books_on_for_project();
  if (std::find(on.begin(), on.end(), book_name) == on.end())
    return core::ToolOutput::error(fmt::format("`{}` is not on for this project", book_name));
  auto opened = books.open_book(book_name);
  if (!opened) return core::ToolOutput::error(opened.error());
  const Book& b = **opened;
  auto found = find_chunk(b, source);
  if (!found) {
    size_t at = source.rfind('@');
    std::string_view tag =
        at == std::string_view::npos ? std::string_view() : source.substr(at + 1);
    if (at != std::string_view::npos && books::is_build_id(tag)) {
      std::string_view bare = source.substr(0, at);
      if (lower(tag) != lower(books.book_version_tag(b))) {
        return core::ToolOutput::error(fmt::format(
            "`{}` changed since this read began: book_read `{}:{}` again from the start", book_name,
            book_name, bare));
      }
      found = find_chunk(b, bare);
      if (!found) return core::ToolOutput::error(fmt::format("no `{}` in `{}`", bare, book_name));
    } else {
      return core::ToolOutput::error(fmt::format(
          "no `{}` in `{}` (the book may have changed: search again)", source, book_name));
    }
  }
  const auto& chunk = b.chunks[*found];
  std::vector<size_t> chosen;
  if (scope.empty() || scope == "chunk") {
    chosen = {*found};
  } else if (scope == "section") {
    chosen =
        chunk.section_key.empty() ? std::vector<size_t>{*found} : chunks_of_same_section(b, *found);
  } else if (scope == "neighbors" || scope == "neighbours") {
    for (size_t i = 0; i < b.chunks.size(); ++i) {
      const auto& c = b.chunks[i];
      if (c.document_key == chunk.document_key && c.ordinal >= chunk.ordinal - 1 &&
          c.ordinal <= chunk.ordinal + 1)
        chosen.push_back(i);
    }
    std::stable_sort(chosen.begin(), chosen.end(),
                     [&](size_t x, size_t y) { return b.chunks[x].ordinal < b.chunks[y].ordinal; });
  } else {
    return core::ToolOutput::error(fmt::format("scope `{}`: chunk, neighbors or section", scope));
  }
  std::string text;
  for (size_t i = 0; i < chosen.size(); ++i) {
    auto t = books.read_book_chunk(b, chosen[i]);
    if (!t) return core::ToolOutput::error(t.error());
    if (i) text += "\n\n";
    text += *t;
  }
  size_t total = chars(text);
  size_t offset = offset_in < 1 ? 0 : static_cast<size_t>(offset_in);
  std::string header = fmt::format("{}:{} · {} · {}", book_name, chunk.source_id, b.title, scope);
  if (!chunk.heading_path.empty()) header += " · " + chunk.heading_path;
  header = first_chars(header, 1000) + "\n";
  std::string cont_id =
      fmt::format("{}:{}@{}", book_name, chunk.source_id, books.book_version_tag(b));
  auto note_for = [&](size_t end) {
    return fmt::format("\n[{} of {} characters: book_read id `{}` scope {} offset {} goes on]", end,
                       total, cont_id, scope, end);
  };
  size_t used = chars(header) + chars(note_for(total));
  size_t budget = used >= kAnswerChars ? 1 : kAnswerChars - used;
  std::string_view from = std::string_view(text).substr(char_pos(text, offset));
  std::string body = first_chars(from, budget);
  size_t end = offset + chars(body);
  std::string answer = header + body;
  if (body.size() < from.size()) answer += note_for(end);
  return core::ToolOutput::ok(std::move(answer));
}

namespace {

// A chunk of an open book: the book's place among them, the chunk's in the book.
using BookHit = std::pair<size_t, size_t>;

struct BookPassage {
  std::string id, block;
};

struct OpenBooks {
  std::vector<std::shared_ptr<const Book>> books;
  std::vector<std::string> failures;
};

// The books on for the project that the call names; all of them when it names none.
std::vector<std::string> chosen_books(const std::vector<std::string>& on,
                                      const std::vector<std::string>& names) {
  std::vector<std::string> kept;
  for (const auto& n : on)
    if (names.empty() || std::find(names.begin(), names.end(), n) != names.end()) kept.push_back(n);
  return kept;
}

OpenBooks open_books(BookService& books, const std::vector<std::string>& names) {
  OpenBooks out;
  for (const auto& n : names) {
    auto b = books.open_book(n);
    if (b) {
      out.books.push_back(*b);
    } else {
      out.failures.push_back(b.error());
    }
  }
  return out;
}

// One phrasing over one ranker in every open book: the hundred best, scored by their rank.
void add_ranker_scores(BookService& books, const std::vector<std::shared_ptr<const Book>>& open,
                       const std::string& query, int ranker, std::map<BookHit, double>& phrase) {
  const double weight = ranker == 0 ? 1.0 : 1.5;
  struct Entry {
    size_t book, chunk;
    double score;
  };
  std::vector<Entry> merged;
  for (size_t bi = 0; bi < open.size(); ++bi) {
    auto ranked = ranker == 0 ? books.books_term_search(*open[bi], query, 100)
                              : books.books_search(*open[bi], query, 100);
    for (auto& [c, s] : ranked) merged.push_back({bi, c, s});
  }
  std::stable_sort(merged.begin(), merged.end(), [](const Entry& a, const Entry& b) {
    if (a.score != b.score) return a.score > b.score;
    if (a.book != b.book) return a.book < b.book;
    return a.chunk < b.chunk;
  });
  for (size_t r = 0; r < merged.size() && r < 100; ++r)
    phrase[{merged[r].book, merged[r].chunk}] += weight / static_cast<double>(r + 61);
}

// Reciprocal rank fusion over both rankers and every phrasing; the twenty best.
std::vector<std::pair<BookHit, double>> fused_ranking(
    BookService& books, const std::vector<std::shared_ptr<const Book>>& open,
    const std::vector<std::string>& queries) {
  std::map<BookHit, double> overall;
  for (const auto& q : queries) {
    std::map<BookHit, double> phrase;
    for (int ranker = 0; ranker < 2 && !open.empty(); ++ranker)
      add_ranker_scores(books, open, q, ranker, phrase);
    for (auto& [k, v] : phrase) overall[k] = std::max(overall[k], v);
  }
  std::vector<std::pair<BookHit, double>> ranked(overall.begin(), overall.end());
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return a.first < b.first;
  });
  if (ranked.size() > 20) ranked.resize(20);
  return ranked;
}

// Drops a hit that overlaps or repeats a better one, and a fourth hit of one document.
std::vector<BookHit> without_repeats(const std::vector<std::shared_ptr<const Book>>& open,
                                     const std::vector<std::pair<BookHit, double>>& ranked) {
  std::vector<BookHit> accepted;
  for (const auto& [k, score] : ranked) {
    const auto& c = open[k.first]->chunks[k.second];
    bool drop = false;
    size_t same_doc = 0;
    for (const auto& a : accepted) {
      const auto& o = open[a.first]->chunks[a.second];
      if (a.first == k.first && o.document_key == c.document_key && c.char_start >= 0 &&
          o.char_start >= 0 && c.char_start < o.char_end && o.char_start < c.char_end)
        drop = true;
      if (c.content_hash != 0 && c.content_hash == o.content_hash) drop = true;
      if (a.first == k.first && o.document_row == c.document_row) ++same_doc;
    }
    if (!drop && same_doc < 3) accepted.push_back(k);
  }
  return accepted;
}

// A chunk's text, cut at 800 characters.
std::string chunk_passage(BookService& books, const Book& b, size_t c) {
  std::string t = chunk_text_or_empty(books, b, c);
  if (chars(t) > 800) {
    t = first_chars(t, 800);
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.pop_back();
    t += "…";
  }
  return t;
}

// A long section: the hit's chunk and its neighbours on both sides, grown in turn while
// they fit in 6000 characters, with a mark where the section goes on.
std::string section_window(const std::vector<std::string>& texts, size_t hit) {
  size_t lo = hit, hi = hit;
  size_t len = chars(texts[hit]);
  bool grow_after = true, grow_before = true;
  while (grow_after || grow_before) {
    if (grow_after) {
      if (hi + 1 < texts.size() && len + 2 + chars(texts[hi + 1]) <= 6000) {
        len += 2 + chars(texts[++hi]);
      } else {
        grow_after = false;
      }
    }
    if (grow_before) {
      if (lo > 0 && len + 2 + chars(texts[lo - 1]) <= 6000) {
        len += 2 + chars(texts[--lo]);
      } else {
        grow_before = false;
      }
    }
  }
  std::vector<std::string> window(texts.begin() + static_cast<long>(lo),
                                  texts.begin() + static_cast<long>(hi) + 1);
  std::string text = fmt::format("{}", fmt::join(window, "\n\n"));
  if (lo > 0) text = "…\n\n" + text;
  if (hi + 1 < texts.size()) text += "\n\n…";
  return text;
}

// A hit's whole section: every chunk of it when it is short, else a window around the hit.
std::string section_passage(BookService& books, const Book& b, size_t chunk) {
  auto members = chunks_of_same_section(b, chunk);
  std::vector<std::string> texts;
  size_t sum = 0;
  for (size_t m : members) {
    texts.push_back(chunk_text_or_empty(books, b, m));
    sum += chars(texts.back()) + 2;
  }
  if (sum < 6003) return fmt::format("{}", fmt::join(texts, "\n\n"));
  const size_t hit =
      static_cast<size_t>(std::find(members.begin(), members.end(), chunk) - members.begin());
  return section_window(texts, hit);
}

// "[S1] book:source · title › heading · metadata"
std::string passage_head(const Book& b, const BookService::Chunk& c, size_t number) {
  std::string head = fmt::format("[S{}] {}:{} · {}", number, b.name, c.source_id, b.title);
  if (c.document_row < b.documents.size()) {
    const auto& d = b.documents[c.document_row];
    if (!c.heading_path.empty()) {
      head += " › " + c.heading_path;
    } else if (!d.title.empty()) {
      head += " › " + d.title;
    }
    if (!d.metadata.empty()) head += " · " + d.metadata;
  } else if (!c.heading_path.empty()) {
    head += " › " + c.heading_path;
  }
  return head;
}

// The accepted hits of the open books as passages, up to `top_k`; a section is given once.
std::vector<BookPassage> local_passages(BookService& books,
                                        const std::vector<std::shared_ptr<const Book>>& open,
                                        const std::vector<BookHit>& accepted, size_t top_k) {
  std::vector<BookPassage> passages;
  std::vector<std::pair<size_t, std::string>> sections_given;
  for (const auto& k : accepted) {
    if (passages.size() >= top_k) break;
    const Book& b = *open[k.first];
    const auto& c = b.chunks[k.second];
    std::string text;
    if (c.whole_section && !c.section_key.empty()) {
      std::pair<size_t, std::string> sec{k.first, c.section_key};
      if (std::find(sections_given.begin(), sections_given.end(), sec) != sections_given.end())
        continue;
      sections_given.push_back(sec);
      text = section_passage(books, b, k.second);
    } else {
      text = chunk_passage(books, b, k.second);
    }
    passages.push_back({fmt::format("{}:{}", b.name, c.source_id),
                        passage_head(b, c, passages.size() + 1) + "\n" +
                            std::string(platform::trim_unicode_space_unchecked(text)) + "\n\n"});
  }
  return passages;
}

// The online library's search call: the phrasings, the libraries (less their "web-"), top_k.
std::string library_search_arguments(const std::vector<std::string>& queries,
                                     const std::vector<std::string>& online, size_t top_k) {
  json::JsonWriter w;
  json::jsonw_begin_object(w);
  json::jsonw_key(w, "queries");
  json::jsonw_begin_array(w);
  for (const auto& q : queries) json::jsonw_string(w, first_chars(q, 300));
  json::jsonw_end_array(w);
  json::jsonw_key(w, "filters");
  json::jsonw_begin_object(w);
  json::jsonw_key(w, "library_ids");
  json::jsonw_begin_array(w);
  for (const auto& n : online) json::jsonw_string(w, std::string_view(n).substr(4));
  json::jsonw_end_array(w);
  json::jsonw_end_object(w);
  json::jsonw_key(w, "options");
  json::jsonw_begin_object(w);
  json::jsonw_key(w, "top_k");
  json::jsonw_u64(w, top_k);
  json::jsonw_end_object(w);
  json::jsonw_end_object(w);
  return std::move(w.buf);
}

// The library's answer: its hits become passages after the open books' ones; the note is
// its list of sources.
std::string add_online_hits(std::string_view all, std::vector<BookPassage>& passages) {
  size_t mark = all.find("\n\nSources:");
  std::string_view hits = all.substr(0, mark);
  std::string sources =
      mark == std::string_view::npos
          ? ""
          : std::string(platform::trim_unicode_space_unchecked(all.substr(mark + 2)));
  std::optional<std::pair<std::string, std::string>> current;
  std::string body;
  auto flush = [&] {
    if (!current) return;
    std::string head = fmt::format("[S{}] web:{}", passages.size() + 1, current->first);
    if (!current->second.empty()) head += " › " + current->second;
    passages.push_back(
        {"web:" + current->first,
         head + "\n" + std::string(platform::trim_unicode_space_unchecked(body)) + "\n\n"});
  };
  size_t at = 0;
  while (at <= hits.size()) {
    size_t lf = hits.find('\n', at);
    std::string_view line =
        hits.substr(at, lf == std::string_view::npos ? std::string_view::npos : lf - at);
    if (auto hit = parse_online_hit_line(line)) {
      flush();
      current = std::move(hit);
      body.clear();
    } else if (current) {
      body.append(line).append("\n");
    }
    if (lf == std::string_view::npos) break;
    at = lf + 1;
  }
  flush();
  return first_chars(sources, 600) + "\n";
}

// The online books searched through the library: the note of its sources, or the failure.
std::expected<std::string, std::string> search_online(
    BookService& books, const std::string& endpoint, const std::vector<std::string>& queries,
    const std::vector<std::string>& online, size_t top_k, std::vector<BookPassage>& passages) {
  auto answer = books.call_library_tool(endpoint, "search_knowledge",
                                        library_search_arguments(queries, online, top_k));
  if (!answer) return std::unexpected(answer.error());
  return add_online_hits(*answer, passages);
}

// "[host: failure]" for a library that failed beside books that answered.
std::string library_failure_note(std::string host, const std::string& failure) {
  if (size_t p = host.find("://"); p != std::string::npos) host = host.substr(p + 3);
  host = host.substr(0, host.find_first_of("/:"));
  return fmt::format("[{}: {}]\n", host, failure);
}

// The passages in the order found, the first cut when it alone is too long, the rest left
// out by name once the answer is full; then the note and the hint.
std::string fit_answer(const std::vector<BookPassage>& passages, const std::string& note) {
  std::string tail = note + "book_read {id} reads a hit with its neighbours or its whole section.";
  size_t budget = kAnswerChars - std::min(kAnswerChars, chars(tail));
  auto more_note = [&](size_t from) {
    std::vector<std::string> ids;
    for (size_t i = from; i < passages.size(); ++i) ids.push_back(passages[i].id);
    return fmt::format("[{} more hits, cut to keep the answer under {} characters: {}]\n\n",
                       ids.size(), budget, fmt::join(ids, ", "));
  };
  std::string cut_line =
      fmt::format("\n[cut here: book_read {} reads it whole]\n\n", passages[0].id);
  size_t m = passages.size() > 1 ? chars(more_note(1)) : 0;
  size_t allowance = budget > m + chars(cut_line) ? budget - m - chars(cut_line) : 0;
  std::string out;
  size_t total = 0;
  for (size_t i = 0; i < passages.size(); ++i) {
    size_t len = chars(passages[i].block);
    if (i == 0 && len > allowance) {
      out += first_chars(passages[0].block, allowance) + cut_line;
      total = allowance;
      continue;
    }
    if (i > 0 && total + len > allowance) {
      out += more_note(i);
      break;
    }
    out += passages[i].block;
    total += len;
  }
  out += tail;
  return out;
}

}  // namespace

core::ToolOutput tool_book_search(BookService& books, const std::vector<std::string>& queries,
                                  const std::vector<std::string>& names, int64_t top_k_in) {
  size_t top_k = static_cast<size_t>(std::clamp<int64_t>(top_k_in, 1, 20));
  auto on = books.books_on_for_project();
  if (on.empty()) return core::ToolOutput::error(kNoBook);
  std::vector<std::string> kept = chosen_books(on, names);
  if (kept.empty()) {
    return core::ToolOutput::error(
        fmt::format("none of those books is on; on: {}", fmt::join(on, ", ")));
  }
  std::vector<std::string> online, local;
  for (auto& n : kept) (n.starts_with("web-") ? online : local).push_back(n);

  const OpenBooks open = open_books(books, local);
  if (open.books.empty() && !open.failures.empty())
    return core::ToolOutput::error(fmt::format("{}", fmt::join(open.failures, "; ")));
  std::vector<BookPassage> passages =
      local_passages(books, open.books,
                     without_repeats(open.books, fused_ranking(books, open.books, queries)), top_k);

  std::string note;
  if (!online.empty()) {
    auto endpoint = books.library_endpoint();
    auto found = endpoint ? search_online(books, *endpoint, queries, online, top_k, passages)
                          : std::unexpected(endpoint.error());
    if (found)
      note = std::move(*found);
    else if (!passages.empty())
      note = library_failure_note(endpoint ? *endpoint : std::string("the online library"),
                                  found.error());
    else if (open.books.empty())
      return core::ToolOutput::error(found.error());
  }
  if (passages.empty()) {
    std::vector<std::string> searched;
    for (const auto& b : open.books) searched.push_back(b->name);
    for (const auto& n : online) searched.push_back(n);
    return core::ToolOutput::ok(fmt::format("nothing found in: {}", fmt::join(searched, ", ")));
  }
  return core::ToolOutput::ok(fit_answer(passages, note));
}

}  // namespace vx::tools
